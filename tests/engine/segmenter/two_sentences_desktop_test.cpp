// Dictation audio end to end on the real sound server: two spoken sentences with a pause
// between them, played into the virtual microphone, come out of the segmenter as two segments
// as long as the speech they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/audio/capture.h"
#include "engine/segmenter/segmenter.h"
#include "support/temp_dir.h"

namespace vormel::engine::segmenter {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using vormel::testing::TempDir;
constexpr double kRate = 48000.0;

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::vector<std::int16_t> read_raw(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
}

void write_raw(const fs::path& path, const std::vector<std::int16_t>& samples) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size() * 2));
}

// Seconds from the first to the last sample above 1% of full scale.
double speech_span(const std::vector<std::int16_t>& samples) {
    std::size_t first = samples.size(), last = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(int(samples[i])) >= 328) {
            first = std::min(first, i);
            last = i;
        }
    }
    return first <= last ? double(last - first + 1) / kRate : 0.0;
}

std::vector<std::int16_t> spoken(const TempDir& dir, const std::string& name,
                                 const std::string& text) {
    const auto wav = dir.path() / (name + ".wav");
    const auto raw = dir.path() / (name + ".raw");
    EXPECT_EQ(run("espeak-ng -w '" + wav.string() + "' '" + text + "'"), 0);
    EXPECT_EQ(run("sox '" + wav.string() + "' -r 48000 -c 1 -b 16 -e signed-integer -t raw '" +
                  raw.string() + "'"),
              0);
    return read_raw(raw);
}

TEST(DictationAudio, TwoSentencesWithAPauseBecomeTwoSegmentsOfTheirLength) {
    TempDir dir;
    const auto first = spoken(dir, "first", "Good morning everybody");
    const auto second =
        spoken(dir, "second", "Please send the quarterly report to the whole team tomorrow");
    const double first_span = speech_span(first);
    const double second_span = speech_span(second);
    ASSERT_GT(first_span, 0.5);
    ASSERT_GT(second_span, first_span + 1.0);

    std::vector<std::int16_t> played = first;
    played.insert(played.end(), static_cast<std::size_t>(1.5 * kRate), 0);  // the pause
    played.insert(played.end(), second.begin(), second.end());
    const auto play_file = dir.path() / "played.raw";
    write_raw(play_file, played);

    auto started = audio::StreamingCapture::start();
    ASSERT_TRUE(started.has_value()) << started.error().detail();
    auto& [capture, receiver] = *started;
    std::vector<RawSegment> segments;
    std::thread session([&segments, chunks = std::move(receiver)]() mutable {
        const auto summary = run_streaming_session(
            [&segments](RawSegment s, SessionSummary&) { segments.push_back(std::move(s)); },
            std::move(chunks));
        EXPECT_TRUE(summary.has_value());
    });

    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_EQ(run("pacat --playback -d vspk --format=s16le --rate=48000 --channels=1 '" +
                  play_file.string() + "'"),
              0);
    std::this_thread::sleep_for(milliseconds(1000));
    capture.raise_stop();
    EXPECT_TRUE(capture.join().has_value());
    session.join();

    ASSERT_EQ(segments.size(), 2u);
    const double spans[] = {first_span, second_span};
    for (std::size_t i = 0; i < 2; ++i) {
        const double length = double(segments[i].samples.size()) / kRate;
        std::printf("segment %zu: %.3f s for %.3f s of speech\n", i + 1, length, spans[i]);
        EXPECT_EQ(segments[i].sample_rate, 48000u);
        // Up to 160 ms of pre-roll, the speech, then at least 650 ms of trailing quiet.
        EXPECT_GE(length, spans[i] + 0.65 - 0.1);
        EXPECT_LE(length, spans[i] + 0.65 + 0.16 + 0.15);
    }
}

}  // namespace
}  // namespace vormel::engine::segmenter
