// The segmenter gives the same noise floor and the same samples on a target with fused
// multiply-add as on the x86-64 baseline.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "segmenter_trace.h"

namespace {

using vormel::engine::trace_check::Trace;

// Twenty seconds of 10 ms chunks: noise whose level drifts, with bursts of louder "speech".
std::vector<std::vector<float>> drifting_noise_and_bursts(std::uint32_t rate) {
    std::uint32_t state = 12345;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f * 2.0f - 1.0f;
    };
    std::vector<std::vector<float>> chunks;
    const std::size_t per_chunk = rate / 100;
    for (int c = 0; c < 2000; ++c) {
        const float floor = 0.002f + 0.0015f * std::sin(static_cast<float>(c) * 0.013f);
        const bool burst = (c / 150) % 2 == 1 && c % 150 < 90;
        const float level = burst ? 0.05f + 0.03f * uniform() : floor;
        std::vector<float> samples(per_chunk);
        for (float& s : samples)
            s = level * uniform();
        chunks.push_back(std::move(samples));
    }
    return chunks;
}

TEST(SegmenterOnAnFmaTarget, GivesTheSameNoiseFloorAndSamples) {
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2"))
        GTEST_SKIP() << "this processor cannot run the code built for a target with FMA";
    for (std::uint32_t rate : {16000u, 44100u, 48000u}) {
        SCOPED_TRACE(rate);
        const auto chunks = drifting_noise_and_bursts(rate);
        const Trace baseline = vormel::engine::segmenter::trace(chunks, rate);
        const Trace fused = vormel::engine::segmenter_fma::trace(chunks, rate);
        // The stream is one where decisions are made: several segments, a moving floor.
        ASSERT_GE(baseline.segments.size(), 3u);
        ASSERT_NE(baseline.floors.front(), baseline.floors.back());

        ASSERT_EQ(fused.floors.size(), baseline.floors.size());
        for (std::size_t i = 0; i < baseline.floors.size(); ++i)
            ASSERT_EQ(fused.floors[i], baseline.floors[i]) << "noise floor after chunk " << i;
        EXPECT_EQ(fused.in_speech, baseline.in_speech);
        EXPECT_EQ(fused.segments, baseline.segments);
    }
}

}  // namespace
