// Test support: a writer killed with SIGKILL while it writes without pause, as a power cut or an
// out-of-memory kill ends a program in the middle of whatever it was doing.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace vormel::testing {

struct KilledWriter {
    pid_t pid = 0;
    // The last step whose write returned before the kill; none when no write did.
    std::optional<std::int32_t> last_returned;
};

// Forks a child that calls `start` and then the write it returns for the steps `first`,
// `first` + 1, ... without pause, each step reported to the parent once its write returned; a
// write that fails ends the child with 3. Kills the child with SIGKILL after `delay` and reaps it.
// An error when the child cannot be made or ended before the kill came.
inline std::expected<KilledWriter, std::string> write_until_killed(
    std::chrono::microseconds delay, std::int32_t first,
    const std::function<std::function<bool(std::int32_t)>()>& start) {
    int report[2];
    if (::pipe(report) != 0)
        return std::unexpected("no pipe");
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return std::unexpected("no fork");
    }
    if (child == 0) {
        ::close(report[0]);
        try {
            auto write = start();
            for (std::int32_t step = first;; ++step) {
                if (!write(step))
                    ::_exit(3);
                if (::write(report[1], &step, sizeof step) != sizeof step)
                    ::_exit(4);
            }
        } catch (...) {
            ::_exit(5);
        }
    }
    ::close(report[1]);
    std::this_thread::sleep_for(delay);
    const bool killed = ::kill(child, SIGKILL) == 0;
    int status = 0;
    const bool reaped = ::waitpid(child, &status, 0) == child;
    KilledWriter result{.pid = child, .last_returned = std::nullopt};
    for (std::int32_t step = 0; ::read(report[0], &step, sizeof step) == sizeof step;)
        result.last_returned = step;
    ::close(report[0]);
    if (!killed || !reaped)
        return std::unexpected("the writer could not be killed");
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
        return std::unexpected("the writer ended by itself with status " + std::to_string(status));
    return result;
}

}  // namespace vormel::testing
