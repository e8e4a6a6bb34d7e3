// A child process applies updates without pause while the parent kills it with SIGKILL at random
// moments; after every kill settings.json must be exactly one of the documents written, and no
// update that returned may be lost.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "settings/listing.h"
#include "settings/settings_store.h"
#include "support/killed_writer.h"

namespace {

using namespace vormel::settings;
using vormel::settings::testing::listing;
using vormel::testing::read_file;
using vormel::testing::TempDir;
using vormel::testing::write_until_killed;
using json = nlohmann::json;

// Every document of the run differs in size and content, so a torn or mixed file shows.
struct Step {
    int round;
    int step;
    bool operator==(const Step&) const = default;
};

std::string vocabulary_word(Step s) {
    return fmt::format("word-{}-{}", s.round, s.step);
}
std::size_t vocabulary_size(Step s) {
    return static_cast<std::size_t>(s.step % 13);
}
std::string padding(Step s) {
    return std::string(static_cast<std::size_t>(s.step * 97 % 4000), 'p');
}

json patch_for(Step s) {
    json patch;
    patch["general"]["interfaceLanguage"] = fmt::format("r{}-s{}", s.round, s.step);
    patch["text"]["customVocabulary"] =
        std::vector<std::string>(vocabulary_size(s), vocabulary_word(s));
    patch["padding"] = padding(s);
    return patch;
}

Settings document_for(Step s) {
    Settings doc;
    doc.general.interface_language = fmt::format("r{}-s{}", s.round, s.step);
    doc.text.custom_vocabulary.assign(vocabulary_size(s), vocabulary_word(s));
    doc.extra["padding"] = padding(s);
    return doc;
}

// Which document the file holds, when it is exactly one of them.
std::optional<Step> identify(const std::string& bytes) {
    auto parsed = parse_json_text(bytes);
    if (!parsed)
        return std::nullopt;
    auto doc = read_settings(*parsed);
    if (!doc)
        return std::nullopt;
    Step s{};
    if (std::sscanf(doc->general.interface_language.c_str(), "r%d-s%d", &s.round, &s.step) != 2) {
        return std::nullopt;
    }
    if (bytes != to_pretty_text(document_for(s)).value())
        return std::nullopt;
    return s;
}

TEST(SettingsCrashSafety, KilledWritersLeaveOneOfTheWrittenDocuments) {
    TempDir dir;
    const auto path = dir / "settings.json";
    {
        auto state = SettingsState::load(path);
        ASSERT_TRUE(update_settings(state, "main", patch_for({0, 0}), {}));
    }
    Step on_disk{0, 0};
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> delay_us(0, 25000);
    int killed_mid_write = 0;
    constexpr int kRounds = 40;

    for (int round = 1; round <= kRounds; ++round) {
        SCOPED_TRACE(fmt::format("seed {} round {}", seed, round));
        const auto killed = write_until_killed(std::chrono::microseconds(delay_us(random)), 1, [&] {
            auto state = std::make_shared<SettingsState>(SettingsState::load(path));
            return [state, round](std::int32_t step) {
                return update_settings(*state, "main", patch_for({round, step}), {}).has_value();
            };
        });
        ASSERT_TRUE(killed) << killed.error();
        const std::int32_t completed = killed->last_returned.value_or(0);

        const std::string temporary = fmt::format(".settings.json.tmp.{}", killed->pid);
        if (std::filesystem::exists(dir / temporary))
            ++killed_mid_write;
        // The next start removes what the killed writer left.
        (void)SettingsState::load(path);
        EXPECT_EQ(listing(dir.path()).size(), 1u) << "only settings.json remains";

        auto found = identify(read_file(path));
        ASSERT_TRUE(found.has_value()) << "settings.json is not one of the documents written";
        // The last update that returned, or the one in flight when the kill came.
        const Step last_returned = completed > 0 ? Step{round, completed} : on_disk;
        const Step in_flight{round, completed + 1};
        EXPECT_TRUE(*found == last_returned || *found == in_flight)
            << fmt::format("file holds r{}-s{}, last returned r{}-s{}", found->round, found->step,
                           last_returned.round, last_returned.step);
        on_disk = *found;
    }
    std::printf("crash safety: %d kills, %d with a write in progress, seed %u\n", kRounds,
                killed_mid_write, seed);
}

}  // namespace
