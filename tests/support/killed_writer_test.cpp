#include "support/killed_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vormel::testing::TempDir;
using vormel::testing::write_until_killed;

// Each write appends its step as a line, so the file shows which writes ran.
std::function<bool(std::int32_t)> appending_to(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    return [fd](std::int32_t step) {
        const std::string line = std::to_string(step) + "\n";
        return fd >= 0 &&
               ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    };
}

std::vector<std::int32_t> steps_in(const std::filesystem::path& file) {
    std::istringstream lines(vormel::testing::read_file(file));
    std::vector<std::int32_t> steps;
    for (std::int32_t step = 0; lines >> step;)
        steps.push_back(step);
    return steps;
}

TEST(KilledWriter, ReportsTheLastStepWhoseWriteReturnedAndAtMostOneMoreRan) {
    TempDir dir;
    const auto file = dir / "steps";
    constexpr std::int32_t kFirst = 41;
    // A busy machine may give the child no time at first; a longer wait lets it write.
    for (const auto delay : {10ms, 100ms, 1000ms, 5000ms}) {
        std::filesystem::remove(file);
        const auto killed = write_until_killed(delay, kFirst, [&] { return appending_to(file); });
        ASSERT_TRUE(killed) << killed.error();
        EXPECT_GT(killed->pid, 0);
        const auto steps = steps_in(file);
        for (std::size_t i = 0; i < steps.size(); ++i)
            ASSERT_EQ(steps[i], kFirst + static_cast<std::int32_t>(i));
        // A step is reported after its write, and the next write starts after that report.
        const std::int32_t reported = killed->last_returned.value_or(kFirst - 1);
        const std::int32_t written = kFirst - 1 + static_cast<std::int32_t>(steps.size());
        EXPECT_TRUE(written == reported || written == reported + 1)
            << "reported " << reported << ", written " << written;
        if (killed->last_returned)
            return;
    }
    FAIL() << "no write returned within five seconds";
}

TEST(KilledWriter, IsAnErrorWhenTheWriterEndsBeforeTheKill) {
    struct Case {
        const char* name;
        std::function<std::function<bool(std::int32_t)>()> start;
    };
    const Case cases[] = {
        {"a failing write", [] { return [](std::int32_t) { return false; }; }},
        {"a start that throws",
         []() -> std::function<bool(std::int32_t)> { throw std::runtime_error("no writer"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto killed = write_until_killed(1000ms, 1, c.start);
        ASSERT_FALSE(killed);
        EXPECT_TRUE(killed.error().starts_with("the writer ended by itself with status "))
            << killed.error();
    }
}

}  // namespace
