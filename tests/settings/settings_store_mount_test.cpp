// Updates against a read-only directory and a full disk, with real mounts in a private mount
// namespace (they vanish with the test process).
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "settings/listing.h"
#include "settings/settings_store.h"

namespace {

using namespace vormel::settings;
using vormel::settings::testing::listing;
using vormel::testing::read_file;
using vormel::testing::TempDir;
using json = nlohmann::json;

std::string refusal;  // why mounts cannot be used here, when they cannot

class SettingsMountTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::unshare(CLONE_NEWNS) != 0) {
            refusal = fmt::format("unshare(CLONE_NEWNS) refused: {}", std::strerror(errno));
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            refusal = fmt::format("making / private refused: {}", std::strerror(errno));
        }
    }
    void SetUp() override {
        if (!refusal.empty())
            GTEST_SKIP() << "mount tests skipped: " << refusal;
        config_ = dir_ / "config";
        std::filesystem::create_directory(config_);
    }
    void TearDown() override {
        if (mounted_)
            ::umount2(config_.c_str(), MNT_DETACH);
    }

    // Mounts at the config directory; skips the test when the system refuses.
    void mount_or_skip(const char* source, const char* type, unsigned long flags,
                       const char* options) {
        if (::mount(source, config_.c_str(), type, flags, options) != 0) {
            GTEST_SKIP() << fmt::format("mount tests skipped: mount {} refused: {}",
                                        type ? type : "bind", std::strerror(errno));
        }
        mounted_ = true;
    }
    void remount(unsigned long flags, const char* options) {
        ASSERT_EQ(::mount(nullptr, config_.c_str(), nullptr, MS_REMOUNT | flags, options), 0)
            << std::strerror(errno);
    }

    TempDir dir_;
    std::filesystem::path config_;
    bool mounted_ = false;
};

struct Recorder {
    int calls = 0;
    SideEffects effects() {
        return SideEffects{
            .reconcile_autostart = [this](bool) { ++calls; },
            .reconcile_status_hud = [this] { ++calls; },
            .apply_appearance = [this](const std::string&) { ++calls; },
            .emit = [this](const std::string&, const std::string&) { ++calls; },
        };
    }
};

// Changes both reconciled flags, so a failure that ran any side effect would be seen.
const json kFlipBoth =
    json::parse(R"({"general": {"launchAtLogin": true, "showStatusOverlay": false}})");

TEST_F(SettingsMountTest, ReadOnlyDirectoryLeavesDocumentFileAndDirectoryUnchanged) {
    struct Case {
        const char* name;
        bool bind;  // a read-only bind mount of a directory on disk, else a read-only tmpfs
    };
    for (const Case c : {Case{"tmpfs", false}, Case{"bind", true}}) {
        SCOPED_TRACE(c.name);
        if (c.bind) {
            mount_or_skip(config_.c_str(), nullptr, MS_BIND, nullptr);
        } else {
            mount_or_skip("tmpfs", "tmpfs", 0, "size=64k,mode=0755");
        }
        const auto path = config_ / "settings.json";
        auto state = SettingsState::load(path);
        ASSERT_TRUE(update_settings(state, "main",
                                    json::parse(R"({"text": {"removeFillers": true}})"), {}));
        remount(c.bind ? MS_BIND | MS_RDONLY : MS_RDONLY, c.bind ? nullptr : "size=64k");

        const auto files = listing(config_);
        const Settings before = state.snapshot();
        Recorder recorder;
        auto reply = update_settings(state, "settings", kFlipBoth, recorder.effects());
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), "write settings: Read-only file system");
        EXPECT_EQ(state.snapshot(), before);
        EXPECT_EQ(listing(config_), files);
        EXPECT_EQ(recorder.calls, 0);

        ASSERT_EQ(::umount2(config_.c_str(), 0), 0) << std::strerror(errno);
        mounted_ = false;
        std::filesystem::remove_all(config_);
        std::filesystem::create_directory(config_);
    }
}

TEST_F(SettingsMountTest, FullDiskLeavesDocumentFileAndDirectoryUnchangedUntilSpaceReturns) {
    mount_or_skip("tmpfs", "tmpfs", 0, "size=16k,mode=0755");
    const auto path = config_ / "settings.json";
    auto state = SettingsState::load(path);
    ASSERT_TRUE(
        update_settings(state, "main", json::parse(R"({"text": {"removeFillers": true}})"), {}));
    {
        // Take every remaining block.
        std::ofstream filler(config_ / "filler", std::ios::binary);
        const std::string block(1024, 'f');
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    const auto files = listing(config_);
    const Settings before = state.snapshot();
    Recorder recorder;
    auto reply = update_settings(state, "settings", kFlipBoth, recorder.effects());
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), "write settings: No space left on device");
    EXPECT_EQ(state.snapshot(), before);
    EXPECT_EQ(listing(config_), files);  // no temporary file either
    EXPECT_EQ(recorder.calls, 0);

    std::filesystem::remove(config_ / "filler");
    auto retried = update_settings(state, "settings", kFlipBoth, recorder.effects());
    ASSERT_TRUE(retried.has_value()) << retried.error();
    EXPECT_EQ(read_file(path), to_pretty_text(*retried).value());
    EXPECT_EQ(recorder.calls, 3);
}

}  // namespace
