// What the capture costs: the data callback per device buffer and the segmenter per second of
// 48 kHz mono audio, each beside a plain pass over the same samples as the reference; and, on a
// reachable sound server, the time from the stop flag to the joined capture thread.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/audio/capture.h"
#include "engine/segmenter/segmenter.h"

namespace {

using vormel::engine::audio::AudioChunk;
using vormel::engine::audio::ChunkReceiver;
using vormel::engine::audio::ChunkSender;
using vormel::engine::audio::kChunkChannelCapacity;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 480;  // one 10 ms device buffer

// --- the data callback, per buffer ---------------------------------------------------------

template <class T>
std::vector<T> buffer(std::size_t channels) {
    std::vector<T> out(kFrames * channels);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double x = 0.3 * std::sin(double(i) * 0.05);
        if constexpr (std::is_same_v<T, float>) {
            out[i] = static_cast<float>(x);
        } else if constexpr (std::is_same_v<T, std::int16_t>) {
            out[i] = static_cast<std::int16_t>(x * 32767);
        } else {
            out[i] = static_cast<std::uint16_t>(x * 32767 + 32768);
        }
    }
    return out;
}

template <class T>
void BM_DataCallback(benchmark::State& state) {
    const auto channels = static_cast<std::uint16_t>(state.range(0));
    const auto data = buffer<T>(channels);
    auto [tx, rx] = vormel::make_channel<AudioChunk>(kChunkChannelCapacity);
    std::size_t queued = 0;
    for (auto _ : state) {
        vormel::engine::audio::capture_data_callback(std::span<const T>(data), tx, channels, kRate);
        if (++queued == kChunkChannelCapacity) {
            state.PauseTiming();
            while (queued > 0 && rx.recv())
                --queued;
            state.ResumeTiming();
        }
    }
    state.SetLabel("per buffer of 480 frames");
}
BENCHMARK(BM_DataCallback<std::int16_t>)->Arg(1)->Arg(2);
BENCHMARK(BM_DataCallback<std::uint16_t>)->Arg(1);
BENCHMARK(BM_DataCallback<float>)->Arg(1)->Arg(2);

// The callback with nobody reading: every send finds the channel full and drops.
void BM_DataCallbackFullChannel(benchmark::State& state) {
    const auto data = buffer<std::int16_t>(1);
    auto [tx, rx] = vormel::make_channel<AudioChunk>(kChunkChannelCapacity);
    for (std::size_t i = 0; i < kChunkChannelCapacity; ++i)
        (void)tx.try_send(AudioChunk{{0.f}, 1});
    for (auto _ : state) {
        vormel::engine::audio::capture_data_callback(std::span<const std::int16_t>(data), tx, 1,
                                                     kRate);
    }
}
BENCHMARK(BM_DataCallbackFullChannel);

// Reference: copying the same buffer into a fresh vector of floats, nothing else.
void BM_ReferenceCopyBuffer(benchmark::State& state) {
    const auto data = buffer<float>(1);
    for (auto _ : state) {
        std::vector<float> copy(data.size());
        std::memcpy(copy.data(), data.data(), data.size() * sizeof(float));
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ReferenceCopyBuffer);

// --- the segmenter, per second of 48 kHz mono audio -------------------------------------------

enum Scene { kSilence = 0, kSpeechWithPauses = 1, kContinuousSpeech = 2 };

// One minute of 10 ms chunks: background at rms 0.001 and "speech" at rms 0.05.
std::vector<AudioChunk> scene(Scene kind) {
    std::vector<AudioChunk> chunks;
    for (int c = 0; c < 6000; ++c) {
        bool loud = false;
        if (kind == kContinuousSpeech)
            loud = true;
        if (kind == kSpeechWithPauses)
            loud = (c % 400) < 250;  // 2.5 s talk, 1.5 s pause
        AudioChunk chunk{std::vector<float>(kFrames), kRate};
        for (std::size_t i = 0; i < kFrames; ++i) {
            const float level = loud ? 0.05f : 0.001f;
            chunk.samples[i] =
                level * 1.41f * static_cast<float>(std::sin(double(c * kFrames + i) * 0.07));
        }
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

void BM_SegmenterPerSecond(benchmark::State& state) {
    const auto chunks = scene(static_cast<Scene>(state.range(0)));
    std::size_t segments = 0;
    for (auto _ : state) {
        vormel::engine::segmenter::SpeechSegmenter segmenter;
        for (const auto& chunk : chunks)
            segments += segmenter.push(chunk).size();
        benchmark::DoNotOptimize(segmenter.finish());
    }
    // Each iteration is 60 s of audio; report the time per audio second.
    state.counters["audio_s"] =
        benchmark::Counter(60.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["segments"] = double(segments) / double(state.iterations());
}
BENCHMARK(BM_SegmenterPerSecond)
    ->Arg(kSilence)
    ->Arg(kSpeechWithPauses)
    ->Arg(kContinuousSpeech)
    ->Unit(benchmark::kMillisecond);

// Reference: one sum-of-squares pass over the same minute, the least any energy detector does.
void BM_ReferenceRmsPass(benchmark::State& state) {
    const auto chunks = scene(kSpeechWithPauses);
    for (auto _ : state) {
        float total = 0;
        for (const auto& chunk : chunks) {
            float sum = 0;
            for (const float x : chunk.samples)
                sum += x * x;
            total += std::sqrt(sum / float(chunk.samples.size()));
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["audio_s"] =
        benchmark::Counter(60.0 * double(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ReferenceRmsPass)->Unit(benchmark::kMillisecond);

// --- stop latency on the real sound server ---------------------------------------------------

void BM_StopFlagToJoinedThread(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto started = vormel::engine::audio::StreamingCapture::start();
        if (!started) {
            state.ResumeTiming();
            state.SkipWithError(started.error().detail().c_str());
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        state.ResumeTiming();
        const auto begin = std::chrono::steady_clock::now();
        started->first.raise_stop();
        (void)started->first.join();
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
    }
}
BENCHMARK(BM_StopFlagToJoinedThread)
    ->UseManualTime()
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
