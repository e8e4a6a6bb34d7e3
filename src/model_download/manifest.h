// The model manifest: the published list of installable models, its strict reader and its fetch.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_download/error.h"
#include "model_download/resolved_model.h"
#include "model_download/strict_json.h"
#include "platform/http/http.h"

namespace vormel::model_download::manifest {

using model_download::Features;

struct Source {
    std::string provider;
    std::string repo;
    std::string revision;
    bool operator==(const Source&) const = default;
};

struct FileEntry {
    std::string role;
    std::string path;  // relative to the model directory
    std::string url;
    std::string sha256;  // hexadecimal, either letter case
    std::uint64_t size = 0;
    bool operator==(const FileEntry&) const = default;
};

struct ModelEntry {
    std::string id;
    std::string version;
    std::string model_type;
    Features features;
    std::uint64_t total_size = 0;
    Source source;
    std::vector<FileEntry> files;
    bool operator==(const ModelEntry&) const = default;
};

struct Manifest {
    std::optional<std::uint32_t> schema_version;
    std::vector<ModelEntry> models;  // may be empty; only the first is ever used
    bool operator==(const Manifest&) const = default;
};

// Record readers shared with the installation record: an object (required keys, others ignored,
// no key twice) or an array of the values in field order.
std::expected<Features, std::string> read_features(const strict_json::Value& value);

}  // namespace vormel::model_download::manifest

namespace vormel::model_download {

inline constexpr std::string_view kManifestPath =
    "/quenstrallow-org/vormel-manifests/main/manifests/models.json";

// "https://" + the build's manifest host + kManifestPath.
std::string default_manifest_url();

// The document parsed under the strict rules, or "manifest parse error: <what, line, column>".
std::expected<manifest::Manifest, std::string> verify_manifest(std::string_view bytes);

// The most bytes a manifest may have; a few kilobytes in practice.
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;

// A new HTTP client under `limits` (the program's by default); `ca_file` replaces the system's
// authorities (tests). Failure: kind "network" with the library's text.
std::expected<std::unique_ptr<platform::http::Client>, DownloadError> http_client(
    const std::string& ca_file = {}, const platform::http::Limits& limits = {});

// GET and parse the manifest. Failures: "network" (the client's text, a time limit, a document
// beyond kMaxManifestBytes, or "manifest fetch returned 404 Not Found"), "manifest" (the parse
// error) and "cancelled" once `cancel` is set, seen within about 50 ms also while the server is
// silent. The whole reply within the limits' base deadline (a minute by default), as a small
// reply. No retry.
std::expected<manifest::Manifest, DownloadError> fetch_manifest(
    platform::http::Client& client, const std::string& url = default_manifest_url(),
    const std::atomic<bool>* cancel = nullptr);

}  // namespace vormel::model_download
