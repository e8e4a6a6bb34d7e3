// Launch at login against real autostart files, including a read-only directory (a read-only
// bind mount in a private mount namespace, which vanishes with the test process).
#include "settings/autostart.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "framework/headless/headless.h"
#include "framework/login_launch/login_launch.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::TempDir;
namespace framework = vormel::framework;
using framework::login_launch::AutoLaunch;
using vormel::settings::reconcile_autostart;

ino_t inode(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

class Reconcile : public ::testing::Test {
  protected:
    void SetUp() override {
        entry_ = dir_.path() / "autostart" / "com.quenstrallow.vormel.desktop";
        app_.manage<AutoLaunch>(entry_, "Vormel", fs::path("/opt/vormel/bin/vormel"));
    }
    std::string reconcile(bool wanted) {
        testing::internal::CaptureStderr();
        reconcile_autostart(app_, wanted);
        return testing::internal::GetCapturedStderr();
    }
    AutoLaunch& service() { return *app_.state<AutoLaunch>(); }

    TempDir dir_;
    fs::path entry_;
    framework::App app_ =
        framework::App::create(std::make_shared<framework::headless::HeadlessBackend>(), {});
};

TEST_F(Reconcile, RegistersWhenWantedAndRemovesWhenNot) {
    EXPECT_EQ(reconcile(true), "");
    EXPECT_TRUE(fs::is_regular_file(entry_));
    EXPECT_EQ(service().is_enabled(), true);
    EXPECT_EQ(reconcile(false), "");
    EXPECT_FALSE(fs::exists(entry_));
    EXPECT_EQ(service().is_enabled(), false);
}

TEST_F(Reconcile, AnEntryAlreadyInPlaceIsNotWrittenAgain) {
    ASSERT_TRUE(service().enable());
    const auto before = inode(entry_);
    EXPECT_EQ(reconcile(true), "");
    EXPECT_EQ(inode(entry_), before);  // every write replaces the file, so no write happened
}

TEST_F(Reconcile, AFailingQueryCountsAsNotRegistered) {
    // The autostart "directory" is a file: reading the entry fails, and so does writing it.
    std::ofstream(dir_.path() / "autostart") << "x";
    ASSERT_FALSE(service().is_enabled());
    EXPECT_EQ(reconcile(false), "");    // not registered and not wanted: nothing to do
    const auto line = reconcile(true);  // not registered but wanted: a register attempt
    EXPECT_TRUE(line.starts_with("autostart reconcile failed: create autostart directory "))
        << line;
    EXPECT_TRUE(line.ends_with("\n"));
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(Reconcile, AStaleEntryForAnotherExecutableIsReplaced) {
    AutoLaunch moved(entry_, "Vormel", fs::path("/old/place/vormel"));
    ASSERT_TRUE(moved.enable());
    EXPECT_EQ(service().is_enabled(), false);
    EXPECT_EQ(reconcile(true), "");
    EXPECT_EQ(service().is_enabled(), true);
}

TEST_F(Reconcile, AReadOnlyAutostartDirectoryGivesTheReconcileLine) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        GTEST_SKIP() << "no private mount namespace: " << std::strerror(errno);
    }
    const auto directory = entry_.parent_path();
    fs::create_directories(directory);
    AutoLaunch other(entry_, "Vormel", fs::path("/old/place/vormel"));
    ASSERT_TRUE(service().enable());
    if (::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "bind mount refused: " << std::strerror(errno);
    ASSERT_EQ(
        ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);

    EXPECT_EQ(reconcile(false),
              fmt::format("autostart reconcile failed: remove autostart entry {}: Read-only file "
                          "system\n",
                          entry_.string()));
    EXPECT_TRUE(fs::exists(entry_));
    ASSERT_EQ(::umount2(directory.c_str(), MNT_DETACH), 0);

    // Now an entry for another executable sits in a read-only directory: registering fails.
    ASSERT_TRUE(other.enable());
    ASSERT_EQ(::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(
        ::mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    EXPECT_EQ(reconcile(true),
              fmt::format("autostart reconcile failed: write autostart entry {}: Read-only file "
                          "system\n",
                          entry_.string()));
    EXPECT_EQ(service().is_enabled(), false);  // the old entry is untouched
    EXPECT_EQ(other.is_enabled(), true);
    ::umount2(directory.c_str(), MNT_DETACH);
}

}  // namespace
