// The fixed-ratio resampler: what it refuses, how much it releases per chunk, and that the
// zeros after the last chunk push out everything the filter held back.
#include "platform/resampler/resampler.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

using vormel::platform::resampler::FixedRatioResampler;

std::vector<float> tone(std::size_t n, double rate, double hz) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<float>(0.5 * std::sin(2.0 * 3.14159265358979 * hz * double(i) / rate));
    return s;
}

TEST(FixedRatioResampler, RefusesRatesOfZeroAndAnEmptyChunk) {
    EXPECT_FALSE(FixedRatioResampler::create(0, 16000, 1024).has_value());
    EXPECT_FALSE(FixedRatioResampler::create(48000, 0, 1024).has_value());
    EXPECT_FALSE(FixedRatioResampler::create(48000, 16000, 0).has_value());
}

TEST(FixedRatioResampler, AChunkOfAnotherLengthAppendsNothing) {
    auto r = FixedRatioResampler::create(48000, 16000, 1024).value();
    EXPECT_EQ(r.input_chunk(), 1024u);
    std::vector<float> out = {1.0f};
    EXPECT_FALSE(r.process(std::vector<float>(1000, 0.0f), out).has_value());
    EXPECT_EQ(out, std::vector<float>{1.0f});
}

// Streamed in chunks, the last one drained, every ratio releases the whole signal: at least
// len x to / from samples, the tone intact and not shifted.
TEST(FixedRatioResampler, StreamedChunksAndAFlushGiveTheWholeSignal) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
    };
    for (const Case c : {Case{48000, 16000}, Case{44100, 16000}, Case{22050, 16000},
                         Case{8000, 16000}, Case{96000, 16000}}) {
        auto r = FixedRatioResampler::create(c.from, c.to, 1024).value();
        const std::size_t chunks = 40;
        const auto input = tone(chunks * 1024, c.from, 440.0);
        std::vector<float> out;
        for (std::size_t k = 0; k + 1 < chunks; ++k) {
            ASSERT_TRUE(r.process(std::span(input).subspan(k * 1024, 1024), out).has_value());
        }
        // Before the last chunk the filter holds some of the signal back.
        EXPECT_LT(out.size(), (chunks - 1) * 1024 * c.to / c.from) << c.from;
        ASSERT_TRUE(r.process_last(std::span(input).subspan((chunks - 1) * 1024), out).has_value());
        const std::size_t expected = input.size() * c.to / c.from;
        ASSERT_GE(out.size(), expected) << c.from;
        EXPECT_LE(out.size(), expected + 2) << c.from;
        double worst = 0;
        for (std::size_t i = 400; i + 400 < expected; ++i) {
            const double want = 0.5 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / c.to);
            worst = std::max(worst, std::abs(double(out[i]) - want));
        }
        EXPECT_LT(worst, 0.005) << c.from;
    }
}

TEST(FixedRatioResampler, FrequenciesAboveTheNewBandAreFilteredOut) {
    // 10 kHz cannot exist at 16 kHz; without the anti-alias filter it would fold to 6 kHz.
    auto r = FixedRatioResampler::create(48000, 16000, 1024).value();
    const auto input = tone(48 * 1024, 48000, 10000.0);
    std::vector<float> out;
    for (std::size_t k = 0; k < 48; ++k)
        ASSERT_TRUE(r.process(std::span(input).subspan(k * 1024, 1024), out).has_value());
    double energy = 0;
    for (std::size_t i = 1000; i + 1000 < out.size(); ++i)
        energy += double(out[i]) * out[i];
    const double rms = std::sqrt(energy / double(out.size() - 2000));
    EXPECT_LT(rms, 0.001);
}

}  // namespace
