// The updater service: asks an update feed over HTTPS whether a newer version exists, downloads
// its payload, checks the payload's minisign signature against the application's public key and
// swaps the installed tree for the payload's in one atomic step.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/builder.h"
#include "platform/http/http.h"

namespace vormel::framework::update_service {

// One update the feed offers.
struct Update {
    std::string version;
    std::optional<std::string> notes;
    std::string url;         // of the payload, https
    std::string signature;   // the payload's minisign signature file, as text or in base64
    std::uint64_t size = 0;  // of the payload in bytes: it sets the download's deadline
};

struct UpdaterOptions {
    // The minisign public key: the key line ("RW...") or the base64 of the whole key file.
    std::string pubkey;
    // PEM file of the certificate authorities to trust instead of the system's; empty = the
    // system's.
    std::string ca_file;
    // The installed executable; empty = the running one. The installed tree is the folder two
    // levels above it (PREFIX/bin/NAME).
    std::filesystem::path executable;
    // The limits of each request for the feed and for the payload; the program's by default.
    platform::http::Limits limits = {};
};

// Registers the options every UpdaterBuilder of the application reads.
class UpdaterPlugin final : public Plugin {
  public:
    explicit UpdaterPlugin(UpdaterOptions options) : options_(std::move(options)) {}
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> init(App app) override;

  private:
    UpdaterOptions options_;
};

class Updater {
  public:
    // The feed's offer when it names a version above the running one; nullopt for a 204 reply
    // or a version not above it (no downgrade, no reinstall).
    std::expected<std::optional<Update>, std::string> check() const;
    // The payload, whole, of exactly the feed's size. A reply outside 200 to 299 is "Download
    // request failed with status: CODE REASON". Its deadline is that of the feed's size (a
    // smaller announced length narrows it), so a host that drips just above the low-speed limit
    // is cut too, with or without a Content-Length.
    std::expected<std::string, std::string> download(const Update& update) const;
    // Checks the signature and that its trusted comment names this update's version, above the
    // running one, for this computer; then unpacks and swaps. On any error the installed tree is
    // as it was.
    std::expected<void, std::string> install(const Update& update, std::string_view payload) const;

    const std::string& current_version() const { return current_version_; }
    const std::filesystem::path& prefix() const { return prefix_; }

  private:
    friend class UpdaterBuilder;
    std::vector<std::string>
        endpoints_;  // templates with {{target}}, {{arch}}, {{current_version}}
    std::string current_version_;
    std::string pubkey_;
    std::string ca_file_;
    platform::http::Limits limits_;
    std::filesystem::path prefix_;
    std::filesystem::path executable_;  // relative to the prefix
    std::filesystem::path marker_;      // the desktop entry, relative to the prefix
};

class UpdaterBuilder {
  public:
    // Takes the running version, the bundle identifier and the plugin's options from `app`.
    explicit UpdaterBuilder(const App& app);
    // Only https URLs; at least one.
    std::expected<void, std::string> endpoints(std::vector<std::string> urls);
    // Errors: no plugin registered, a public key that is not a minisign key, a running version
    // that is not MAJOR.MINOR.PATCH, an executable outside a PREFIX/bin folder.
    std::expected<Updater, std::string> build() const;

  private:
    std::string version_;
    std::string identifier_;
    std::optional<UpdaterOptions> options_;
    std::vector<std::string> endpoints_;
};

// ---- the pieces, for tests ------------------------------------------------------------------

// True when `candidate` is a higher "MAJOR.MINOR.PATCH" than `running`; an error for a text that
// is not such a version.
std::expected<bool, std::string> is_newer(std::string_view candidate, std::string_view running);

// The feed's reply: one JSON object with the texts "version", "url" (https, without user info)
// and "signature", the payload's "size" in bytes (1 to the largest payload taken, 512 MiB) and
// an optional "notes"; nothing after it.
std::expected<Update, std::string> read_feed(std::string_view body);

// Verifies a prehashed minisign signature ("ED"; the legacy "Ed" is refused), its key id and the
// global signature over the trusted comment, of `message`. Gives the trusted comment.
std::expected<std::string, std::string> verify_minisign(std::string_view pubkey,
                                                        std::string_view signature,
                                                        std::string_view message);

// The trusted comment scripts/package signs: "vormel VERSION linux x86_64".
std::string release_comment(std::string_view version);

// What an installed tree must hold, relative to its root.
struct TreeRules {
    std::filesystem::path executable;  // a regular executable file
    std::filesystem::path marker;      // a regular file that only an installed tree has
};

// Unpacks the archive (tar, optionally gzip/xz/zstd) beside `prefix`, checks the tree and
// exchanges it with `prefix`, then removes the old tree. Refused: absolute paths, "..", entries
// through links, links that leave the tree or point at nothing, hard links, devices, a tree
// without the rules' files.
std::expected<void, std::string> install_archive(const std::filesystem::path& prefix,
                                                 std::string_view archive, const TreeRules& rules);

}  // namespace vormel::framework::update_service
