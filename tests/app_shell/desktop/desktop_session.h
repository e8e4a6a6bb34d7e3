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

extern char** environ;

namespace vormel::shell_desktop {

using namespace std::chrono_literals;

inline const std::filesystem::path kWorld = [] {
    const char* world = std::getenv("VORMEL_WORLD");
    return std::filesystem::path(world != nullptr ? world : "/tmp");
}();

// A started child whose standard error goes to a file; killed and reaped if still running at
// the end. By default the program itself.
class Child {
  public:
    explicit Child(const std::filesystem::path& log,
                   std::vector<std::string> command = {SCRIPTED_PROGRAM})
        : log_(log) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        std::vector<char*> argv;
        for (auto& arg : command)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (started_ && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return started_; }
    bool running() {
        poll();
        return started_ && !status_;
    }
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
        return status_;
    }
    // Asks the child to end, as a session does at log-out, and waits for it.
    std::optional<int> stop(std::chrono::milliseconds limit = 10s) {
        if (running())
            kill(pid_, SIGTERM);
        return wait(limit);
    }
    void kill_hard() {
        kill(pid_, SIGKILL);
        wait(60s);
    }
    std::string log() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

  private:
    void poll() {
        if (!started_ || status_)
            return;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
    }
    std::filesystem::path log_;
    pid_t pid_ = 0;
    bool started_ = false;
    std::optional<int> status_;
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
