// The end of the program, seen from outside: a task still running on a pool keeps the libraries
// it uses until the process is gone.
#include <sys/wait.h>

#include <chrono>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace {

TEST(EndProcess, ATaskStillHashingWhenTheProgramEndsKeepsOpenSslAndTheStatusIsKept) {
    vormel::testing::Child probe({END_PROBE});
    ASSERT_TRUE(probe.started());
    const auto status = probe.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status.has_value()) << "the probe did not end";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 7) << "3: a digest failed as the program ended";
}

}  // namespace
