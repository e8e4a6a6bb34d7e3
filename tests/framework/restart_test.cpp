#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(Restart, TheProgramStartsAgainWithTheSameArgumentsAndEnvironment) {
    const vormel::testing::TempDir dir("vormel-restart");
    const auto record = dir / "starts";
    const std::string probe = RESTART_PROBE;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::unsetenv("JSC_useJIT");
        ::execl(probe.c_str(), probe.c_str(), record.c_str(), nullptr);
        ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // The new start finds the environment the first one was given, not what it set for itself.
    const std::string expected = "start " + record.string() + " unset";
    EXPECT_EQ(lines, (std::vector<std::string>{expected, expected}));
}

}  // namespace
