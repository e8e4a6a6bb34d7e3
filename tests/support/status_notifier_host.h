// A panel that shows tray icons, for desktop tests: tests/support/sni_host.py, a status notifier
// host on the session bus, for as long as the object lives.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace vormel::test_support {

class StatusNotifierHost {
  public:
    // `script` is the path of sni_host.py; waits until the host is on the bus.
    explicit StatusNotifierHost(const std::string& script) {
        const char* world = std::getenv("VORMEL_WORLD");
        ready_ = std::filesystem::path(world != nullptr ? world : "/tmp") /
                 ("sni-host-ready-" + std::to_string(::getpid()));
        std::filesystem::remove(ready_);
        std::string python = "/usr/bin/python3";
        std::string path = script;
        std::string ready_path = ready_.string();
        char* argv[] = {python.data(), path.data(), ready_path.data(), nullptr};
        started_ = posix_spawn(&pid_, argv[0], nullptr, nullptr, argv, environ) == 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (started_ && !ready() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StatusNotifierHost(const StatusNotifierHost&) = delete;
    StatusNotifierHost& operator=(const StatusNotifierHost&) = delete;
    ~StatusNotifierHost() {
        if (started_) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        std::filesystem::remove(ready_, ignored);
    }
    bool ready() const { return std::filesystem::exists(ready_); }

  private:
    std::filesystem::path ready_;
    pid_t pid_ = 0;
    bool started_ = false;
};

}  // namespace vormel::test_support
