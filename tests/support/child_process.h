// A child process of a test: started with posix_spawn, its standard error optionally in a file,
// its standard input and output optionally one descriptor of the test's, and killed and reaped if
// it is still running when the test ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vormel::testing {

class Child {
  public:
    // With `error_log`, the child's standard error goes to that file; with `stdio`, its standard
    // input and output are that descriptor.
    explicit Child(std::vector<std::string> command, std::filesystem::path error_log = {},
                   int stdio = -1)
        : log_(std::move(error_log)) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (stdio >= 0) {
            posix_spawn_file_actions_adddup2(&actions, stdio, 0);
            posix_spawn_file_actions_adddup2(&actions, stdio, 1);
        }
        if (!log_.empty())
            posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<char*> argv;
        for (auto& arg : command)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        started_ = !command.empty() &&
                   posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (started_ && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return started_; }
    bool signal(int number) const { return started_ && !status_ && ::kill(pid_, number) == 0; }
    bool running() {
        poll();
        return started_ && !status_;
    }
    // The wait status once the child has ended, or nullopt after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return status_;
    }
    // Asks the child to end, as a session does at log-out, and waits for it.
    std::optional<int> stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (running())
            ::kill(pid_, SIGTERM);
        return wait(limit);
    }
    void kill_hard() {
        if (started_ && !status_)
            ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(60));
    }
    // What the child wrote to its standard error so far.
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
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
            status_ = status;
    }
    std::filesystem::path log_;
    pid_t pid_ = 0;
    bool started_ = false;
    std::optional<int> status_;
};

}  // namespace vormel::testing
