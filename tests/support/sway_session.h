// A wlroots session for tests: a headless sway run as an unprivileged user (sway refuses root)
// with a runtime folder of its own, and the programs of that user's session (text windows,
// terminals, a screen locker). The test's own process reaches the compositor by the socket's
// full path in WAYLAND_DISPLAY, as root may.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace vormel::testing {

class SwaySession {
  public:
    static constexpr const char* kUser = "vormel-wayland";

    SwaySession() : dir_("vormel-sway") {
        namespace fs = std::filesystem;
        if (::getpwnam(kUser) == nullptr &&
            std::system(
                (std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") +
                 kUser + " >/dev/null 2>&1")
                    .c_str()) != 0)
            return;
        const passwd* user = ::getpwnam(kUser);
        if (user == nullptr)
            return;
        uid_ = user->pw_uid;
        gid_ = user->pw_gid;
        // The user passes through the folder and writes only where it is given a place.
        ::chmod(dir_.path().c_str(), 0755);
        runtime_ = dir_.path() / "run";
        home_ = dir_.path() / "home";
        shared_ = dir_.path() / "shared";
        for (const auto& [path, mode] :
             {std::pair{runtime_, 0700}, {home_, 0700}, {shared_, 0777}}) {
            fs::create_directory(path);
            ::chmod(path.c_str(), static_cast<mode_t>(mode));
            if (::chown(path.c_str(), uid_, gid_) != 0)
                return;
        }
        write_file(dir_.path() / "config",
                   "xwayland disable\noutput HEADLESS-1 resolution 1280x800\n"
                   "default_border none\nfocus_on_window_activation focus\n");
        sway_ = std::make_unique<Child>(
            as_user({"/usr/bin/sway", "-c", (dir_.path() / "config").string()},
                    {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                    false),
            dir_.path() / "sway.log");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (socket_.empty() && std::chrono::steady_clock::now() < until && sway_->running()) {
            for (const auto& entry : fs::directory_iterator(runtime_)) {
                const std::string name = entry.path().filename().string();
                if (name.starts_with("wayland-") && !name.ends_with(".lock") && entry.is_socket())
                    socket_ = entry.path();
                if (name.starts_with("sway-ipc.") && entry.is_socket())
                    ipc_ = entry.path();
            }
            if (socket_.empty() || ipc_.empty()) {
                socket_.clear();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    ~SwaySession() {
        programs_.clear();
        if (sway_)
            sway_->stop();
    }
    SwaySession(const SwaySession&) = delete;
    SwaySession& operator=(const SwaySession&) = delete;

    // The compositor is up and its socket is there.
    bool ready() const { return !socket_.empty() && !ipc_.empty(); }
    const std::filesystem::path& socket() const { return socket_; }
    // A folder the session's user and the test both write.
    const std::filesystem::path& shared() const { return shared_; }
    std::string log() const { return sway_ ? sway_->log() : "sway did not start"; }

    // Starts `command` as the session's user, with the session's environment and `extra`.
    Child& start(std::vector<std::string> command, const std::string& log_name,
                 std::vector<std::string> extra = {}) {
        programs_.push_back(
            std::make_unique<Child>(as_user(std::move(command), extra, true), shared_ / log_name));
        return *programs_.back();
    }

    // A copy of `file` the session's user can read: the checkout may lie below a folder only its
    // owner can enter (a temporary folder, say). Empty when it cannot be copied.
    std::filesystem::path readable(const std::filesystem::path& file) const {
        const std::filesystem::path copy = shared_ / file.filename();
        std::error_code failed;
        std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing,
                                   failed);
        if (failed)
            return {};
        std::filesystem::permissions(copy,
                                     std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read,
                                     failed);
        return copy;
    }

    // The compositor's tree, as `swaymsg -t get_tree` prints it; null when it cannot be read.
    nlohmann::json tree() const {
        const std::string command = "/usr/bin/swaymsg -s '" + ipc_.string() + "' -t get_tree -r";
        std::string text;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                text.append(buffer, n);
            ::pclose(pipe);
        }
        return nlohmann::json::parse(text, nullptr, false);
    }
    // The name (title) of the window with the keyboard focus; empty when none has it.
    std::string focused_name() const { return focused_in(tree()); }

    // Runs a sway command ("focus", "kill") for the window titled `name`; true when done.
    bool command_for(const std::string& name, const std::string& command) const {
        return std::system(("/usr/bin/swaymsg -s '" + ipc_.string() + "' '[title=\"^" + name +
                            "$\"]' " + command + " >/dev/null 2>&1")
                               .c_str()) == 0;
    }

  private:
    static std::string focused_in(const nlohmann::json& node) {
        if (!node.is_object())
            return "";
        if (node.value("focused", false) &&
            (node.value("type", "") == "con" || node.value("type", "") == "floating_con"))
            return node.value("name", "");
        for (const char* key : {"nodes", "floating_nodes"})
            if (node.contains(key))
                for (const auto& child : node[key])
                    if (auto found = focused_in(child); !found.empty())
                        return found;
        return "";
    }

    std::vector<std::string> as_user(std::vector<std::string> command,
                                     const std::vector<std::string>& extra,
                                     bool with_display) const {
        std::vector<std::string> full = {
            "/usr/bin/setpriv", "--reuid=" + std::to_string(uid_),
            "--regid=" + std::to_string(gid_), "--clear-groups", "--", "/usr/bin/env", "-i",
            // The caller's folder may be closed to the user.
            "--chdir=" + shared_.string(), "PATH=/usr/bin:/bin", "HOME=" + home_.string(),
            "XDG_RUNTIME_DIR=" + runtime_.string(), "NO_AT_BRIDGE=1", "LANG=C.UTF-8"};
        if (with_display)
            full.push_back("WAYLAND_DISPLAY=" + socket_.filename().string());
        full.insert(full.end(), extra.begin(), extra.end());
        full.insert(full.end(), command.begin(), command.end());
        return full;
    }

    TempDir dir_;
    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::filesystem::path runtime_, home_, shared_, socket_, ipc_;
    std::unique_ptr<Child> sway_;
    std::vector<std::unique_ptr<Child>> programs_;
};

}  // namespace vormel::testing
