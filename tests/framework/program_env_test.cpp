#include "framework/program_env.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using vormel::framework::environment_for_programs;
using vormel::framework::prepare_web_process_environment;

struct Seen {
    std::string web;       // what this process (and so a web process) has
    std::string programs;  // what another program would get
    bool path_kept = false;
};

std::string shown(const char* value) {
    return value != nullptr ? std::string("=") + value : "unset";
}

// Prepares the environment in a child process (it is process-wide, and set once), with the
// user's own JSC_useJIT as `users`, and reports what came of it.
std::optional<Seen> prepared_with(const std::optional<std::string>& users) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0) {
        ::close(out[0]);
        if (users)
            ::setenv("JSC_useJIT", users->c_str(), 1);
        else
            ::unsetenv("JSC_useJIT");
        prepare_web_process_environment();
        std::string programs = "unset";
        bool path_kept = false;
        auto env = environment_for_programs();
        for (const auto& entry : env.entries()) {
            if (entry.starts_with("JSC_useJIT="))
                programs = entry.substr(10);
            path_kept = path_kept || entry == std::string("PATH=") + std::getenv("PATH");
        }
        const std::string report =
            shown(std::getenv("JSC_useJIT")) + "\n" + programs + "\n" + (path_kept ? "1" : "0");
        const bool written =
            ::write(out[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto first = text.find('\n');
    const auto second = text.find('\n', first + 1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || second == std::string::npos)
        return std::nullopt;
    return Seen{text.substr(0, first), text.substr(first + 1, second - first - 1),
                text.substr(second + 1) == "1"};
}

TEST(ProgramEnvironment, WebProcessesRunInterpretedUnlessTheUserSaysOtherwise) {
    struct Case {
        std::optional<std::string> users;
        std::string web, programs;
    };
    const Case cases[] = {
        // Ours alone: the web processes get it, other programs do not.
        {std::nullopt, "=0", "unset"},
        // The user's own value, even an empty one, stays and goes on to every program.
        {"1", "=1", "=1"},
        {"", "=", "="},
    };
    for (const auto& c : cases) {
        const auto seen = prepared_with(c.users);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->web, c.web) << shown(c.users ? c.users->c_str() : nullptr);
        EXPECT_EQ(seen->programs, c.programs) << shown(c.users ? c.users->c_str() : nullptr);
        EXPECT_TRUE(seen->path_kept) << "the rest of the environment goes on unchanged";
    }
}

}  // namespace
