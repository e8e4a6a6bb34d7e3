#include "engine/segmenter/segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vormel::engine::segmenter {
namespace {

using audio::AudioChunk;

constexpr float kQuiet = 0.001f;  // background: well below every threshold
constexpr float kLoud = 0.01f;    // speech: above the opening threshold

// A chunk of `n` samples of alternating sign whose rms is `level`.
AudioChunk chunk(float level, std::size_t n, std::uint32_t rate) {
    AudioChunk out{std::vector<float>(n), rate};
    for (std::size_t i = 0; i < n; ++i)
        out.samples[i] = (i % 2 == 0) ? level : -level;
    return out;
}

// Feeds `total` samples of `level` in chunks of `size`; collects whatever segments end.
void feed(SpeechSegmenter& segmenter, std::vector<RawSegment>& cuts, float level,
          std::uint64_t total, std::size_t size, std::uint32_t rate) {
    while (total > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, total));
        for (auto& s : segmenter.push(chunk(level, n, rate)))
            cuts.push_back(std::move(s));
        total -= n;
    }
}

// Counts samples of the segment from `from` on whose magnitude is `level`.
std::size_t run_of(const std::vector<float>& samples, std::size_t from, float level) {
    std::size_t n = 0;
    while (from + n < samples.size() && std::fabs(samples[from + n]) == level)
        ++n;
    return n;
}

struct RateCase {
    std::uint32_t rate;
    std::uint64_t pre_roll;    // 160 ms
    std::uint64_t min_voiced;  // 180 ms
    std::uint64_t silence;     // 650 ms
};

// The sample counts at each rate, ceilings included (11025 Hz shows them).
const RateCase kRates[] = {
    {11025, 1764, 1985, 7167},
    {16000, 2560, 2880, 10400},
    {44100, 7056, 7938, 28665},
    {48000, 7680, 8640, 31200},
};

TEST(SamplesForMs, RoundsUpToWholeSamples) {
    for (const auto& c : kRates) {
        EXPECT_EQ(samples_for_ms(c.rate, 160), c.pre_roll) << c.rate;
        EXPECT_EQ(samples_for_ms(c.rate, 180), c.min_voiced) << c.rate;
        EXPECT_EQ(samples_for_ms(c.rate, 650), c.silence) << c.rate;
    }
    EXPECT_EQ(samples_for_ms(4'000'000'000u, 12000), 48'000'000'000u);  // no 32-bit overflow
}

// One sample per chunk makes every boundary exact: after 1 s of background the segment starts
// with exactly the pre-roll, holds the minimum voiced audio, and ends on the very sample that
// completes the trailing silence.
TEST(SpeechSegmenter, SegmentIsPreRollSpeechAndExactTrailingSilenceAtEveryRate) {
    for (const auto& c : kRates) {
        SCOPED_TRACE(c.rate);
        SpeechSegmenter segmenter;
        std::vector<RawSegment> cuts;
        feed(segmenter, cuts, kQuiet, c.rate, 1, c.rate);
        feed(segmenter, cuts, kLoud, c.min_voiced, 1, c.rate);
        ASSERT_TRUE(cuts.empty());
        ASSERT_TRUE(segmenter.in_speech());

        std::uint64_t silence_fed = 0;
        while (cuts.empty() && silence_fed < 2 * c.silence) {
            feed(segmenter, cuts, kQuiet, 1, 1, c.rate);
            ++silence_fed;
        }
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(silence_fed, c.silence);
        const auto& s = cuts[0];
        EXPECT_EQ(s.sample_rate, c.rate);
        ASSERT_EQ(s.samples.size(), c.pre_roll + c.min_voiced + c.silence);
        EXPECT_EQ(run_of(s.samples, 0, kQuiet), c.pre_roll);
        EXPECT_EQ(run_of(s.samples, c.pre_roll, kLoud), c.min_voiced);
        EXPECT_EQ(run_of(s.samples, c.pre_roll + c.min_voiced, kQuiet), c.silence);
        EXPECT_FALSE(segmenter.in_speech());
    }
}

// One voiced sample short of 180 ms: no amount of silence ends the segment, and the end of the
// stream drops it. With exactly 180 ms, the end of the stream flushes it at once.
TEST(SpeechSegmenter, MinimumVoicedAudioDecidesBetweenKeptAndDropped) {
    for (const auto& c : kRates) {
        SCOPED_TRACE(c.rate);
        {
            SpeechSegmenter segmenter;
            std::vector<RawSegment> cuts;
            feed(segmenter, cuts, kLoud, c.min_voiced - 1, 1, c.rate);
            feed(segmenter, cuts, kQuiet, 20ull * c.rate, 512, c.rate);  // 20 s
            EXPECT_TRUE(cuts.empty());
            EXPECT_TRUE(segmenter.in_speech());
            EXPECT_FALSE(segmenter.finish().has_value());
        }
        {
            SpeechSegmenter segmenter;
            std::vector<RawSegment> cuts;
            feed(segmenter, cuts, kQuiet, c.pre_roll, 1, c.rate);
            feed(segmenter, cuts, kLoud, c.min_voiced, 1, c.rate);
            feed(segmenter, cuts, kQuiet, 100, 1, c.rate);
            EXPECT_TRUE(cuts.empty());
            const auto last = segmenter.finish();
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(last->sample_rate, c.rate);
            EXPECT_EQ(last->samples.size(), c.pre_roll + c.min_voiced + 100);
            EXPECT_FALSE(segmenter.finish().has_value());
        }
    }
}

// The spec example at 48 kHz with device-sized chunks: a segment begins and ends on chunk
// boundaries, so the trailing silence is the first whole number of chunks reaching 31200.
TEST(SpeechSegmenter, DecisionsAreMadePerChunk) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kQuiet, 48000, 480, 48000);
    feed(segmenter, cuts, kLoud, 9600, 480, 48000);          // 20 chunks: 9600 >= 8640
    feed(segmenter, cuts, kQuiet, 31200 - 480, 480, 48000);  // 64 chunks: 30720
    EXPECT_TRUE(cuts.empty());
    feed(segmenter, cuts, kQuiet, 480, 480, 48000);  // 65th chunk: 31200
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].samples.size(), 7680u + 9600u + 31200u);

    // Chunks of 1000 at 16 kHz: 11 quiet chunks (11000 >= 10400) end it; 10 do not.
    SpeechSegmenter other;
    std::vector<RawSegment> more;
    feed(other, more, kLoud, 3000, 1000, 16000);
    feed(other, more, kQuiet, 10000, 1000, 16000);
    EXPECT_TRUE(more.empty());
    feed(other, more, kQuiet, 1000, 1000, 16000);
    ASSERT_EQ(more.size(), 1u);
    EXPECT_EQ(more[0].samples.size(), 3000u + 11000u);
}

// The pre-roll is emptied when a segment ends, so the next one starts with only what was heard
// since.
TEST(SpeechSegmenter, NextSegmentStartsWithOnlyTheAudioHeardSinceTheLastOne) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kLoud, 3200, 160, 16000);
    feed(segmenter, cuts, kQuiet, 10400, 160, 16000);
    ASSERT_EQ(cuts.size(), 1u);
    feed(segmenter, cuts, kQuiet, 800, 160, 16000);  // 50 ms, less than the 160 ms pre-roll
    feed(segmenter, cuts, kLoud, 3200, 160, 16000);
    const auto second = segmenter.finish();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->samples.size(), 800u + 3200u);
    EXPECT_EQ(run_of(second->samples, 0, kQuiet), 800u);
}

// Continuous speech is cut at 12 s without waiting for silence, overshooting by less than one
// chunk; the rest stays open for the end of the stream.
TEST(SpeechSegmenter, LongSpeechIsCutEveryTwelveSeconds) {
    struct Case {
        std::uint32_t rate;
        std::size_t chunk;
        std::size_t expected;  // the first whole number of chunks reaching rate x 12
    };
    for (const auto& c : {Case{16000, 7000, 196000}, Case{16000, 1600, 192000},
                          Case{44100, 4410, 529200}, Case{11025, 1000, 133000}}) {
        SCOPED_TRACE(c.rate);
        SpeechSegmenter segmenter;
        std::vector<RawSegment> cuts;
        const std::uint64_t total = 2 * c.expected + 5 * c.chunk;
        feed(segmenter, cuts, kLoud, total, c.chunk, c.rate);
        ASSERT_EQ(cuts.size(), 2u);
        EXPECT_EQ(cuts[0].samples.size(), c.expected);
        EXPECT_EQ(cuts[1].samples.size(), c.expected);
        const auto rest = segmenter.finish();
        ASSERT_TRUE(rest.has_value());
        EXPECT_EQ(rest->samples.size(), 5 * c.chunk);
    }
}

TEST(SpeechSegmenter, RateChangeFinishesAProvenSegmentAtTheOldRate) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kQuiet, 24000, 480, 48000);
    feed(segmenter, cuts, kLoud, 9600, 480, 48000);
    ASSERT_TRUE(cuts.empty());

    // The first 16 kHz chunk is voiced: it closes the old segment and opens a new one with no
    // pre-roll, judged at the new rate.
    feed(segmenter, cuts, kLoud, 160, 160, 16000);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].sample_rate, 48000u);
    EXPECT_EQ(cuts[0].samples.size(), 7680u + 9600u);
    EXPECT_TRUE(segmenter.in_speech());

    feed(segmenter, cuts, kLoud, 2880, 160, 16000);
    feed(segmenter, cuts, kQuiet, 10400, 160, 16000);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[1].sample_rate, 16000u);
    EXPECT_EQ(cuts[1].samples.size(), 160u + 2880u + 10400u);
}

TEST(SpeechSegmenter, RateChangeDropsASegmentShortOfTheMinimum) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kLoud, 4800, 480, 48000);  // 100 ms voiced
    feed(segmenter, cuts, kQuiet, 160, 160, 16000);
    EXPECT_TRUE(cuts.empty());
    EXPECT_FALSE(segmenter.in_speech());
    EXPECT_FALSE(segmenter.finish().has_value());
}

// A single chunk can end two segments: the old-rate one, then its own 12 s one.
TEST(SpeechSegmenter, OneChunkCanFinishTwoSegmentsInOrder) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kLoud, 9600, 480, 48000);
    feed(segmenter, cuts, kLoud, 192000, 192000, 16000);
    ASSERT_EQ(cuts.size(), 2u);
    EXPECT_EQ(cuts[0].sample_rate, 48000u);
    EXPECT_EQ(cuts[0].samples.size(), 9600u);
    EXPECT_EQ(cuts[1].sample_rate, 16000u);
    EXPECT_EQ(cuts[1].samples.size(), 192000u);
}

// The floor survives a change of rate: after a noisy background (floor near 0.004, opening
// threshold near 0.0088) a 0.007 chunk stays below threshold; a fresh floor (0.003, threshold
// 0.0066) would have opened a segment.
TEST(SpeechSegmenter, NoiseFloorIsCarriedOverARateChange) {
    SpeechSegmenter fresh;
    EXPECT_EQ(fresh.push(chunk(0.007f, 160, 16000)).size(), 0u);
    EXPECT_TRUE(fresh.in_speech());

    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, 0.004f, 48000, 480, 48000);
    EXPECT_NEAR(segmenter.noise_floor(), 0.004f, 0.0002f);
    feed(segmenter, cuts, 0.007f, 160, 160, 16000);
    EXPECT_FALSE(segmenter.in_speech());
}

TEST(SpeechSegmenter, NotANumberChunkCountsAsSilenceAndLeavesTheFixedThresholds) {
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // 0.005 is below a fresh opening threshold (2.2 x 0.003 = 0.0066)...
    SpeechSegmenter fresh;
    fresh.push(chunk(0.005f, 160, 16000));
    EXPECT_FALSE(fresh.in_speech());

    // ...but after a NaN chunk the floor is NaN and only the minimum 0.0045 is left.
    SpeechSegmenter poisoned;
    poisoned.push(chunk(nan, 160, 16000));
    EXPECT_TRUE(std::isnan(poisoned.noise_floor()));
    EXPECT_FALSE(poisoned.in_speech());
    poisoned.push(chunk(0.005f, 160, 16000));
    EXPECT_TRUE(poisoned.in_speech());  // its pre-roll is the NaN chunk
    // Inside a segment the minimum is 0.003: 0.0035 keeps it voiced, 0.0025 is silence.
    std::vector<RawSegment> cuts;
    feed(poisoned, cuts, 0.0035f, 2880, 160, 16000);
    feed(poisoned, cuts, 0.0025f, 10400 - 160, 160, 16000);
    EXPECT_TRUE(cuts.empty());
    feed(poisoned, cuts, 0.0025f, 160, 160, 16000);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].samples.size(), 160u + 160u + 2880u + 10400u);
    EXPECT_TRUE(std::isnan(cuts[0].samples[0]));

    // NaN chunks inside a segment count as its trailing silence.
    SpeechSegmenter speaking;
    std::vector<RawSegment> ended;
    feed(speaking, ended, kLoud, 2880, 160, 16000);
    feed(speaking, ended, nan, 10400, 160, 16000);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].samples.size(), 2880u + 10400u);
}

TEST(SpeechSegmenter, EmptyChunkChangesNothingNotEvenTheRate) {
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    EXPECT_TRUE(segmenter.push(AudioChunk{{}, 8000}).empty());
    feed(segmenter, cuts, kLoud, 2880, 160, 16000);
    EXPECT_TRUE(segmenter.push(AudioChunk{{}, 48000}).empty());
    EXPECT_TRUE(segmenter.in_speech());
    feed(segmenter, cuts, kQuiet, 10400, 160, 16000);
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].sample_rate, 16000u);
    EXPECT_EQ(cuts[0].samples.size(), 2880u + 10400u);
}

// A voiced burst shorter than 180 ms keeps its segment open through any silence; that open
// segment keeps only its newest 12 s (trimmed whenever it passes 13 s), and once enough speech
// follows it ends at once, ending with that speech.
TEST(SpeechSegmenter, UnprovenSegmentHoldsAtMostThirteenSeconds) {
    constexpr std::uint32_t kRate = 16000;
    SpeechSegmenter segmenter;
    std::vector<RawSegment> cuts;
    feed(segmenter, cuts, kLoud, 1600, 1600, kRate);  // 100 ms
    std::size_t most = 0;
    for (int i = 0; i < 1200; ++i) {  // 120 s of silence
        feed(segmenter, cuts, kQuiet, 1600, 1600, kRate);
        most = std::max(most, segmenter.buffered_samples());
    }
    EXPECT_TRUE(cuts.empty());
    EXPECT_TRUE(segmenter.in_speech());
    EXPECT_GE(most, 12u * kRate);
    EXPECT_LE(most, 13u * kRate);

    feed(segmenter, cuts, kLoud, 1600, 1600, kRate);  // now 200 ms voiced in all
    ASSERT_EQ(cuts.size(), 1u);
    const auto& s = cuts[0].samples;
    EXPECT_GE(s.size(), 12u * kRate);
    EXPECT_LE(s.size(), 13u * kRate + 1600u);
    EXPECT_EQ(run_of(s, s.size() - 1600, kLoud), 1600u);
    EXPECT_EQ(segmenter.buffered_samples(), 0u);
}

// --- the session thread's loop ---------------------------------------------------------------

struct Recorded {
    std::vector<RawSegment> segments;
};

TEST(RunStreamingSession, HandsEverySegmentOverInOrderAndReturnsTheHandlersSummary) {
    auto channel = make_channel<AudioChunk>(audio::kChunkChannelCapacity);
    auto send = [&](float level, std::size_t total) {
        for (std::size_t i = 0; i < total; i += 480) {
            ASSERT_EQ(channel.first.try_send(chunk(level, 480, 48000)), SendResult::Sent);
        }
    };
    send(kQuiet, 48000);
    send(kLoud, 24000);   // first utterance, 0.5 s
    send(kQuiet, 48000);  // 1 s pause: ends it
    send(kLoud, 48000);   // second utterance, 1 s, still open when the stream ends
    { auto closing = std::move(channel.first); }

    auto recorded = std::make_shared<Recorded>();
    const std::weak_ptr<Recorded> watch = recorded;
    auto handler = [recorded](RawSegment segment, SessionSummary& summary) {
        recorded->segments.push_back(std::move(segment));
        if (recorded->segments.size() == 1) {
            ++summary.inserted;
        } else {
            summary.last_segment_error = SegmentError{"no speech detected", "empty"};
        }
    };
    recorded.reset();

    const auto summary = run_streaming_session(std::move(handler), std::move(channel.second));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->inserted, 1u);
    ASSERT_TRUE(summary->last_segment_error.has_value());
    EXPECT_EQ(summary->last_segment_error->kind, "empty");

    // The handler, and whatever context it owned, is gone once the loop has returned.
    const auto seen = watch.lock();
    EXPECT_EQ(seen, nullptr);
}

TEST(RunStreamingSession, PassesSegmentsWithTheirLengthsAndFlushesTheLastAtTheEnd) {
    auto channel = make_channel<AudioChunk>(audio::kChunkChannelCapacity);
    for (int i = 0; i < 100; ++i)
        (void)channel.first.try_send(chunk(kQuiet, 480, 48000));
    for (int i = 0; i < 50; ++i)
        (void)channel.first.try_send(chunk(kLoud, 480, 48000));
    for (int i = 0; i < 100; ++i)
        (void)channel.first.try_send(chunk(kQuiet, 480, 48000));
    for (int i = 0; i < 20; ++i)
        (void)channel.first.try_send(chunk(kLoud, 480, 48000));
    for (int i = 0; i < 5; ++i)
        (void)channel.first.try_send(chunk(kQuiet, 480, 48000));

    std::vector<std::size_t> lengths;
    std::thread producer_end([sender = std::move(channel.first)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto gone = std::move(sender);
    });
    const auto summary = run_streaming_session(
        [&lengths](RawSegment s, SessionSummary&) { lengths.push_back(s.samples.size()); },
        std::move(channel.second));
    producer_end.join();
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(summary->inserted, 0u);
    // 7680 pre-roll + 24000 speech + 65 chunks of silence; then 7680 + 9600 + 2400 at the end.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{7680 + 24000 + 31200, 7680 + 9600 + 2400}));
}

TEST(RunStreamingSession, SilenceOnlyGivesAnEmptySummary) {
    auto channel = make_channel<AudioChunk>(audio::kChunkChannelCapacity);
    for (int i = 0; i < 500; ++i)
        (void)channel.first.try_send(chunk(kQuiet, 480, 48000));
    { auto closing = std::move(channel.first); }
    int calls = 0;
    const auto summary = run_streaming_session([&calls](RawSegment, SessionSummary&) { ++calls; },
                                               std::move(channel.second));
    ASSERT_TRUE(summary.has_value());
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(summary->inserted, 0u);
    EXPECT_FALSE(summary->last_segment_error.has_value());
}

}  // namespace
}  // namespace vormel::engine::segmenter
