// Every writer of a file that must survive is killed with SIGKILL at random moments while it
// writes without pause; after each kill and the next load the file holds the state of the last
// write that returned or of the one in flight, never a part of one, and no temporary file is left.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "common/files.h"
#include "framework/login_launch/login_launch.h"
#include "model_download/store.h"
#include "settings/settings_store.h"
#include "support/killed_writer.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::names_in;
using vormel::testing::TempDir;
using vormel::testing::write_until_killed;
using namespace vormel;

// Steps differ in size, so a torn file shows.
std::string padding(int step) {
    return std::string(static_cast<std::size_t>(step * 97 % 6000), 'p');
}

std::optional<std::string> bytes_of(const fs::path& path) {
    auto bytes = files::read_file(path, 1u << 24);
    if (!bytes)
        return std::nullopt;
    return *bytes;
}

struct Writer {
    const char* name;
    // Makes the writer in `dir` and returns one write of step n; runs in the child.
    std::function<std::function<bool(int)>(const fs::path& dir)> start;
    // What the next start of the program does before it reads.
    std::function<void(const fs::path& dir)> load;
    // The state the files in `dir` show, or "torn".
    std::function<std::string(const fs::path& dir)> observe;
    // The state step n leaves.
    std::function<std::string(int step)> state_of;
    // The folder below `dir` the writer writes in, and the names it may hold after the load.
    const char* folder;
    std::vector<std::vector<std::string>> listings;
};

settings::Settings settings_for(int step) {
    settings::Settings doc;
    doc.general.interface_language = fmt::format("s{}", step);
    doc.extra["padding"] = padding(step);
    return doc;
}

model_download::store::Sentinel record_for(int step) {
    return {.id = fmt::format("m{}", step),
            .version = "v1",
            .revision = "r1",
            .files = {{"tokens", "tokens.txt", 2, "dd44"}},
            .completed_at = padding(step),
            .model_type = "nemo_transducer",
            .features = {16000, 128, "per_feature"}};
}

const std::string kEntry = "com.quenstrallow.vormel.desktop";

const Writer kWriters[] = {
    {"atomic write",
     [](const fs::path& dir) {
         return [dir](int step) {
             return files::atomic_write(dir / "file", fmt::format("{}:{}", step, padding(step)),
                                        files::Durability::kConsistent)
                 .has_value();
         };
     },
     [](const fs::path& dir) { files::remove_stale_temporaries(dir / "file"); },
     [](const fs::path& dir) { return bytes_of(dir / "file").value_or("torn"); },
     [](int step) { return fmt::format("{}:{}", step, padding(step)); },
     "",
     {{"file"}}},
    {"settings",
     [](const fs::path& dir) {
         auto state = std::make_shared<settings::SettingsState>(
             settings::SettingsState::load(dir / "settings.json"));
         return [state](int step) {
             nlohmann::json patch;
             patch["general"]["interfaceLanguage"] = fmt::format("s{}", step);
             patch["padding"] = padding(step);
             return settings::update_settings(*state, "main", patch, {}).has_value();
         };
     },
     [](const fs::path& dir) { (void)settings::SettingsState::load(dir / "settings.json"); },
     [](const fs::path& dir) { return bytes_of(dir / "settings.json").value_or("torn"); },
     [](int step) { return settings::to_pretty_text(settings_for(step)).value(); },
     "",
     {{"settings.json"}}},
    {"model installation record",
     [](const fs::path& dir) {
         fs::create_directories(dir / "m");
         return [dir](int step) {
             return model_download::store::write_sentinel(dir / "m", record_for(step)).has_value();
         };
     },
     [](const fs::path& dir) { model_download::store::remove_cut_records(dir); },
     [](const fs::path& dir) {
         auto bytes = bytes_of(dir / "m" / ".manifest.json");
         auto record = bytes ? model_download::store::read_sentinel(*bytes)
                             : std::unexpected(std::string("none"));
         return record ? fmt::format("{}:{}", record->id, record->completed_at.size())
                       : std::string("torn");
     },
     [](int step) { return fmt::format("m{}:{}", step, padding(step).size()); },
     "m",
     {{".manifest.json"}}},
    {"launch at login",
     [](const fs::path& dir) {
         auto launch = std::make_shared<framework::login_launch::AutoLaunch>(
             dir / kEntry, "Vormel", "/usr/local/bin/vormel");
         return [launch](int step) {
             return (step % 2 == 0 ? launch->enable() : launch->disable()).has_value();
         };
     },
     [](const fs::path& dir) {
         (void)framework::login_launch::AutoLaunch(dir / kEntry, "Vormel", "/usr/local/bin/vormel")
             .is_enabled();
     },
     [](const fs::path& dir) {
         if (!fs::exists(fs::symlink_status(dir / kEntry)))
             return std::string("off");
         auto written = framework::login_launch::entry_text("Vormel", "com.quenstrallow.vormel",
                                                            "/usr/local/bin/vormel");
         return bytes_of(dir / kEntry) == written.value() ? std::string("on") : std::string("torn");
     },
     [](int step) { return std::string(step % 2 == 0 ? "on" : "off"); },
     "",
     {{}, {kEntry}}},
};

TEST(WritersCrashSafety, AKillAtAnyMomentLeavesTheOldOrTheNewStateAndNoTemporaryFile) {
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 20000);
    constexpr int kRounds = 30;
    for (const Writer& writer : kWriters) {
        SCOPED_TRACE(fmt::format("{}, seed {}", writer.name, seed));
        TempDir dir;
        ASSERT_TRUE(writer.start(dir.path())(0));
        std::int32_t on_disk = 0;
        int mid_write = 0;
        for (int round = 1; round <= kRounds; ++round) {
            SCOPED_TRACE(fmt::format("round {}", round));
            const auto killed =
                write_until_killed(std::chrono::microseconds(delay_us(random)), on_disk + 1,
                                   [&] { return writer.start(dir.path()); });
            ASSERT_TRUE(killed) << killed.error();
            const std::int32_t completed = killed->last_returned.value_or(on_disk);

            const auto before_load = names_in(dir.path() / writer.folder);
            writer.load(dir.path());
            const auto after_load = names_in(dir.path() / writer.folder);
            if (after_load != before_load)
                ++mid_write;
            EXPECT_NE(std::find(writer.listings.begin(), writer.listings.end(), after_load),
                      writer.listings.end())
                << fmt::format("left: {}", fmt::join(after_load, " "));
            const std::string seen = writer.observe(dir.path());
            const bool returned = seen == writer.state_of(completed);
            const bool in_flight = seen == writer.state_of(completed + 1);
            ASSERT_TRUE(returned || in_flight)
                << fmt::format("last returned step {}, the files show {:.60}", completed, seen);
            on_disk = in_flight && !returned ? completed + 1 : completed;
        }
        std::printf("%s: %d kills, %d left a temporary file\n", writer.name, kRounds, mid_write);
    }
}

}  // namespace
