// The segment pipeline's own cost per segment, the decode left out (the recognizer answers at
// once): 1 s, 5 s and 12 s segments at 48 kHz. Beside it, libsoxr used plainly on the same audio
// (one whole-buffer call) as the reference for the resampling.
//
//   prepare/N        prepare_for_recognizer alone
//   segment/N        handle_segment up to the typing: resample, phase moves, recognizer slot,
//                    transforms, the checks, the reports (typing is refused by the permissions,
//                    so the keyboard's deliberate 6 ms pause per chunk is not counted)
//   segment_typed/N  the same with the text typed (one chunk: one 6 ms pause)
//   soxr_oneshot/N   soxr_oneshot over the whole segment, same quality
#include <soxr.h>

#include <cmath>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/pipeline/pipeline.h"
#include "engine/session/session.h"
#include "framework/headless/headless.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/permissions/fake_permissions.h"

namespace {

namespace pl = vormel::engine::pipeline;
using vormel::engine::EngineError;

constexpr std::uint32_t kRate = 48000;

std::vector<float> speechlike(std::size_t n) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        s[i] = static_cast<float>(0.1 * std::sin(2 * M_PI * 220 * t) +
                                  0.05 * std::sin(2 * M_PI * 1375 * t) +
                                  0.02 * std::sin(2 * M_PI * 5100 * t));
    }
    return s;
}

class InstantRecognizer final : public pl::SpeechRecognizer {
  public:
    bool hotwords() const override { return false; }
    std::expected<std::string, EngineError> decode(std::span<const float>,
                                                   std::string_view) override {
        return std::string(
            "so um we meet on march fifth at three and it costs twenty five dollars");
    }
};

struct Bench {
    Bench() {
        state = std::make_shared<vormel::engine::EngineState>(
            vormel::engine::EngineServices{.audio = nullptr,
                                           .permissions = permissions,
                                           .keyboard = keyboard,
                                           .recognizers = nullptr});
        **state->slots().recognizer->lock() = std::make_unique<InstantRecognizer>();
        state->phase->move(vormel::engine::EnginePhase::Idle,
                           vormel::engine::EnginePhase::Recording);
    }
    pl::StreamingContext context() {
        return {.app = app,
                .text = {},
                .vocabulary = {},
                .recognizer = state->slots().recognizer,
                .phase = state->phase,
                .permissions = permissions,
                .keyboard = keyboard,
                .recognizers = nullptr};
    }
    std::shared_ptr<vormel::framework::headless::HeadlessBackend> backend =
        std::make_shared<vormel::framework::headless::HeadlessBackend>();
    vormel::framework::App app = vormel::framework::App::create(backend, {});
    std::shared_ptr<vormel::platform::permissions::FakePermissions> permissions =
        std::make_shared<vormel::platform::permissions::FakePermissions>();
    std::shared_ptr<vormel::platform::keyboard::FakeKeyboard> keyboard =
        std::make_shared<vormel::platform::keyboard::FakeKeyboard>();
    std::shared_ptr<vormel::engine::EngineState> state;
};

void prepare(benchmark::State& s) {
    const auto audio = speechlike(static_cast<std::size_t>(s.range(0)) * kRate);
    for (auto _ : s) {
        auto out = pl::prepare_for_recognizer(audio, kRate, 16000);
        benchmark::DoNotOptimize(out);
    }
    s.SetLabel("48 kHz to 16 kHz");
}

void segment(benchmark::State& s, bool typed) {
    Bench bench;
    bench.permissions->trusted = !typed ? false : true;
    const auto audio = speechlike(static_cast<std::size_t>(s.range(0)) * kRate);
    const auto context = bench.context();
    vormel::engine::segmenter::SessionSummary summary;
    for (auto _ : s) {
        s.PauseTiming();
        vormel::engine::segmenter::RawSegment raw{audio, kRate};
        s.ResumeTiming();
        vormel::engine::pipeline::handle_segment(context, std::move(raw), summary);
    }
    benchmark::DoNotOptimize(summary);
}

void soxr_oneshot_plain(benchmark::State& s) {
    const auto audio = speechlike(static_cast<std::size_t>(s.range(0)) * kRate);
    std::vector<float> out(audio.size() / 3 + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    for (auto _ : s) {
        std::size_t made = 0;
        soxr_oneshot(kRate, 16000, 1, audio.data(), audio.size(), nullptr, out.data(), out.size(),
                     &made, &io, &quality, nullptr);
        benchmark::DoNotOptimize(made);
    }
}

BENCHMARK(prepare)->Arg(1)->Arg(5)->Arg(12)->Unit(benchmark::kMillisecond);
BENCHMARK(soxr_oneshot_plain)
    ->Name("soxr_oneshot")
    ->Arg(1)
    ->Arg(5)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(segment, untyped, false)
    ->Name("segment")
    ->Arg(1)
    ->Arg(5)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(segment, typed, true)
    ->Name("segment_typed")
    ->Arg(1)
    ->Arg(5)
    ->Arg(12)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
