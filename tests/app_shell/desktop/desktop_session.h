// The pieces every desktop test of the shell uses: the program and the desktop's own programs as
// children, helper commands, bounded waits and the window manager.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace vormel::shell_desktop {

using namespace std::chrono_literals;

inline const std::filesystem::path kWorld = [] {
    const char* world = std::getenv("VORMEL_WORLD");
    return std::filesystem::path(world != nullptr ? world : "/tmp");
}();

// A started child whose standard error goes to a file. By default the program itself.
class Child : public vormel::testing::Child {
  public:
    explicit Child(const std::filesystem::path& log,
                   std::vector<std::string> command = {SCRIPTED_PROGRAM})
        : vormel::testing::Child(std::move(command), log) {}
};

// Runs a helper command; its standard output, or nullopt when it failed.
inline std::optional<std::string> run_script(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    return ::pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

template <class F>
bool eventually(F&& done, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

// openbox with its stock configuration, which keeps Alt+Space for its window menu.
class WindowManager {
  public:
    WindowManager() : openbox_(kWorld / "openbox.log", {"/usr/bin/openbox", "--sm-disable"}) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
    }
    bool running() const {
        auto out = run_script("xprop -root _NET_SUPPORTING_WM_CHECK");
        return out && out->find("window id") != std::string::npos;
    }

  private:
    Child openbox_;
};

inline bool press(const std::string& keys) {
    return run_script("xdotool key " + keys).has_value();
}

}  // namespace vormel::shell_desktop
