// The tray read as a panel reads it, through one tests/framework/gtk/dbusmenu.py that stays
// running: tests poll the tray every few milliseconds, and a new Python with its GObject bindings
// for every poll cost more CPU than the program under test.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/line_reader.h"

namespace vormel::testing {

class TrayReader {
  public:
    explicit TrayReader(std::string script) : script_(std::move(script)) {}
    TrayReader(const TrayReader&) = delete;
    TrayReader& operator=(const TrayReader&) = delete;
    ~TrayReader() { stop(); }

    // What `dbusmenu.py ARGS...` prints, parsed; nullopt when it fails (no tray item yet
    // included) or does not answer within `limit`.
    std::optional<nlohmann::json> ask(const std::vector<std::string>& args,
                                      std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        // A reader started on another session bus would read another desktop's tray.
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (reader_ && bus_ != (bus ? bus : ""))
            stop();
        if (!reader_ && !start(bus ? bus : ""))
            return std::nullopt;
        const std::string request = nlohmann::json(args).dump() + "\n";
        // Sent on a socket: a reader that has died is a failed request, not a SIGPIPE.
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            stop();
            return std::nullopt;
        }
        const auto line = read_line(fd_, buffer_, limit);
        if (!line) {
            stop();  // a reader that lost its place in the answers is no use
            return std::nullopt;
        }
        auto reply = nlohmann::json::parse(*line, nullptr, false);
        if (!reply.is_object() || !reply.contains("out"))
            return std::nullopt;
        return reply["out"];
    }

  private:
    bool start(const std::string& bus) {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return false;
        reader_.emplace(std::vector<std::string>{"/usr/bin/python3", script_, "serve"},
                        std::filesystem::path{}, ends[1]);
        ::close(ends[1]);
        fd_ = ends[0];
        bus_ = bus;
        buffer_.clear();
        if (!reader_->started()) {
            stop();
            return false;
        }
        return true;
    }

    void stop() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        reader_.reset();  // killed and reaped
    }

    std::string script_;
    std::string bus_;
    std::optional<Child> reader_;
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace vormel::testing
