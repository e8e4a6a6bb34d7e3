// Recognizer creation and one decode through our wrappers against the same library calls made
// directly, side by side in one run; and what the child-process load check costs.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/asr/recognizer.h"
#include "engine/asr/sherpa_c_api.h"

namespace asr = vormel::engine::asr;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = VORMEL_TINY_NEMO_DIR;

vormel::model_download::ResolvedModel fixture_model() {
    vormel::model_download::ResolvedModel m;
    m.id = "tiny";
    m.encoder = kFixture / "encoder.onnx";
    m.decoder = kFixture / "decoder.onnx";
    m.joiner = kFixture / "joiner.onnx";
    m.tokens = kFixture / "tokens.txt";
    m.model_type = "nemo_transducer";
    m.features = {16000, 80, "per_feature"};
    return m;
}

const std::vector<float>& two_seconds() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(32000);
        for (std::size_t i = 0; i < s.size(); ++i) {
            s[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
        }
        return s;
    }();
    return samples;
}

struct DirectPaths {
    std::string encoder = (kFixture / "encoder.onnx").string();
    std::string decoder = (kFixture / "decoder.onnx").string();
    std::string joiner = (kFixture / "joiner.onnx").string();
    std::string tokens = (kFixture / "tokens.txt").string();
    std::string bpe_vocab = (kFixture / "bpe.vocab").string();
};

const SherpaOnnxOfflineRecognizer* create_direct(bool hotwords) {
    static const DirectPaths p;
    SherpaOnnxOfflineRecognizerConfig c;
    std::memset(&c, 0, sizeof c);
    c.feat_config = {16000, 80};
    c.model_config.transducer = {p.encoder.c_str(), p.decoder.c_str(), p.joiner.c_str()};
    c.model_config.tokens = p.tokens.c_str();
    c.model_config.num_threads = 4;
    c.model_config.provider = "cpu";
    c.model_config.model_type = "nemo_transducer";
    c.max_active_paths = 4;
    c.lm_config.scale = 1.0f;
    c.decoding_method = hotwords ? "modified_beam_search" : "greedy_search";
    if (hotwords) {
        c.model_config.modeling_unit = "bpe";
        c.model_config.bpe_vocab = p.bpe_vocab.c_str();
        c.hotwords_score = 1.5f;
    }
    return SherpaOnnxCreateOfflineRecognizer(&c);
}

std::string decode_direct(const SherpaOnnxOfflineRecognizer* r, const char* hotwords) {
    const auto& s = two_seconds();
    const SherpaOnnxOfflineStream* stream =
        hotwords ? SherpaOnnxCreateOfflineStreamWithHotwords(r, hotwords)
                 : SherpaOnnxCreateOfflineStream(r);
    SherpaOnnxAcceptWaveformOffline(stream, 16000, s.data(), static_cast<int32_t>(s.size()));
    SherpaOnnxDecodeOfflineStream(r, stream);
    const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
    std::string text(json);  // the caller still has to pull "text" out of it
    SherpaOnnxDestroyOfflineStreamResultJson(json);
    SherpaOnnxDestroyOfflineStream(stream);
    return text;
}

// One check for the whole run: its first build pays the child process, the others reuse the
// verdict.
asr::LoadCheck& shared_check() {
    static asr::LoadCheck check(asr::LoadCheck::helper_beside_executable(), std::nullopt);
    return check;
}

void BM_CreateDirect(benchmark::State& state) {
    const bool hotwords = state.range(0) != 0;
    for (auto _ : state) {
        const auto* r = create_direct(hotwords);
        if (r == nullptr)
            state.SkipWithError("create failed");
        SherpaOnnxDestroyOfflineRecognizer(r);
    }
}

void BM_CreateWrapped(benchmark::State& state) {
    const bool hotwords = state.range(0) != 0;
    const auto model = fixture_model();
    if (!asr::build(model, hotwords, shared_check()))
        state.SkipWithError("build failed");
    for (auto _ : state) {
        auto r = asr::build(model, hotwords, shared_check());
        if (!r)
            state.SkipWithError("build failed");
        benchmark::DoNotOptimize(r);
    }
}

void BM_DecodeDirect(benchmark::State& state) {
    const bool hotwords = state.range(0) != 0;
    const auto* r = create_direct(hotwords);
    for (auto _ : state)
        benchmark::DoNotOptimize(decode_direct(r, hotwords ? "sherpa" : nullptr));
    SherpaOnnxDestroyOfflineRecognizer(r);
}

void BM_DecodeWrapped(benchmark::State& state) {
    const bool hotwords = state.range(0) != 0;
    auto r = asr::build(fixture_model(), hotwords, shared_check());
    if (!r) {
        state.SkipWithError("build failed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(r->decode(two_seconds(), "sherpa"));
}

// A first launch: the child process loads the files and decodes half a second.
void BM_LoadCheckInChild(benchmark::State& state) {
    const auto plan = asr::plan_for(fixture_model(), state.range(0) != 0).value();
    for (auto _ : state) {
        asr::LoadCheck fresh(asr::LoadCheck::helper_beside_executable(), std::nullopt);
        if (fresh.files_load(plan, "1") != true)
            state.SkipWithError("load check failed");
    }
}

// A later launch: the stored verdict is read back (stat of the files and one small JSON file).
void BM_LoadCheckStoredVerdict(benchmark::State& state) {
    const auto plan = asr::plan_for(fixture_model(), false).value();
    const fs::path dir = fs::temp_directory_path() / "vormel-bench-verdicts";
    fs::remove_all(dir);
    asr::LoadCheck(asr::LoadCheck::helper_beside_executable(), dir).files_load(plan, "1");
    for (auto _ : state) {
        asr::LoadCheck later("/nonexistent", dir);
        if (later.files_load(plan, "1") != true)
            state.SkipWithError("verdict not found");
    }
    fs::remove_all(dir);
}

// The part of a wrapped decode that the direct calls leave to the caller.
void BM_ResultText(benchmark::State& state) {
    const auto* r = create_direct(false);
    const std::string json = decode_direct(r, nullptr);
    SherpaOnnxDestroyOfflineRecognizer(r);
    for (auto _ : state)
        benchmark::DoNotOptimize(asr::text_of_result(json));
}

}  // namespace

BENCHMARK(BM_ResultText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CreateDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CreateWrapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeDirect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeWrapped)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCheckInChild)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadCheckStoredVerdict)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
