// Starting other programs. Every child starts clean: standard input and output on /dev/null
// (standard error shared, or /dev/null), no other descriptor of ours, every signal at its default
// disposition and none blocked, whatever this process ignores or blocks. A started child is
// always reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vormel::platform::process {

struct Command {
    // A path, or with `search_path` a name looked up in PATH.
    std::filesystem::path program;
    std::vector<std::string> arguments;  // after the program's own name
    bool search_path = false;
    // "NAME=value" entries; this process's environment when absent.
    std::optional<std::vector<std::string>> environment;
    // Standard error to /dev/null instead of ours (where the child's diagnostics are the log).
    bool quiet = false;
};

// How a child ended.
struct Exit {
    // Lost: waiting failed, so how it ended is not known (it is reaped all the same).
    enum class Kind { Exited, Signalled, TimedOut, Lost };
    Kind kind;
    int code = 0;  // the exit status, or the signal
};

// A running child. The destructor reaps it on a thread of its own if it has not been waited for,
// so no zombie stays behind and the owner is not held up.
class Child {
  public:
    Child(Child&& other) noexcept;
    Child& operator=(Child&&) = delete;
    Child(const Child&) = delete;
    ~Child();

    pid_t pid() const { return pid_; }
    // Waits until the child ends or `limit` has passed; then it is killed (SIGKILL) and reaped.
    Exit wait_for(std::chrono::milliseconds limit);

  private:
    friend std::expected<Child, std::string> start(const Command& command);
    explicit Child(pid_t pid) : pid_(pid) {}
    pid_t pid_;
};

// Starts `command`; the error is the system's reason ("No such file or directory").
std::expected<Child, std::string> start(const Command& command);

// Replaces this process with `command`, started as clean as a child. Returns only on failure,
// with this process unchanged, and the system's reason.
std::string replace_process(const Command& command);

}  // namespace vormel::platform::process
