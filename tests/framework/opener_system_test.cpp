// The real system launcher, with a stand-in for xdg-open that records how it was started.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "framework/opener/opener.h"
#include "framework/program_env.h"
#include "support/temp_dir.h"

namespace {

using namespace vormel::framework;

// The real launcher with a stand-in for xdg-open first on PATH, which records its arguments and
// what it got of the web processes' environment.
class SystemHandler : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto handler = dir_ / "xdg-open";
        std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"${JSC_useJIT-unset}\" > \""
                               << (dir_ / "jit").string() << "\"\nprintf '%s\\n' \"$#\" \"$@\" > \""
                               << (dir_ / "args").string() << ".tmp\"\nmv \""
                               << (dir_ / "args").string() << ".tmp\" \""
                               << (dir_ / "args").string() << "\"\n";
        ::chmod(handler.c_str(), 0755);
        const char* path = std::getenv("PATH");
        old_path_ = path != nullptr ? path : "";
        ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", old_path_.c_str(), 1); }
    // The recorded argument lines, waiting up to five seconds for them.
    std::vector<std::string> recorded() const {
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "args"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream file(dir_ / "args");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }
    const vormel::testing::TempDir dir_{"vormel-opener"};
    std::string old_path_;
};

TEST_F(SystemHandler, GetsTheUrlAsOneArgumentWithNoShellInBetween) {
    const std::string url = "https://example.org/a b?q=$(touch pwned);`touch pwned2`&x='\"|";
    ASSERT_TRUE(opener::open_with_system_handler(url).has_value());
    EXPECT_EQ(recorded(), (std::vector<std::string>{"1", url}));
    EXPECT_FALSE(std::filesystem::exists("pwned"));
    EXPECT_FALSE(std::filesystem::exists("pwned2"));
}

TEST_F(SystemHandler, RefusesUrlsThatReadAsOptionsOrAreEmpty) {
    EXPECT_FALSE(opener::open_with_system_handler("--help").has_value());
    EXPECT_FALSE(opener::open_with_system_handler("").has_value());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "args"));
}

TEST_F(SystemHandler, GetsTheEnvironmentWithoutWhatWasSetForTheWebProcesses) {
    ::unsetenv("JSC_useJIT");
    prepare_web_process_environment();
    ASSERT_NE(std::getenv("JSC_useJIT"), nullptr);
    ASSERT_TRUE(opener::open_with_system_handler("https://example.org").has_value());
    ASSERT_EQ(recorded().size(), 2u);
    std::ifstream file(dir_ / "jit");
    std::string jit;
    std::getline(file, jit);
    EXPECT_EQ(jit, "unset") << "a browser started for a link would run without its compilers";
}

TEST(SystemHandlerMissing, IsAnErrorWhenNoHandlerCanBeStarted) {
    const char* path = std::getenv("PATH");
    const std::string old = path != nullptr ? path : "";
    ::setenv("PATH", "/nonexistent-vormel-dir", 1);
    auto opened = opener::open_with_system_handler("https://example.org");
    ::setenv("PATH", old.c_str(), 1);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().starts_with("cannot start xdg-open: ")) << opened.error();
}

}  // namespace
