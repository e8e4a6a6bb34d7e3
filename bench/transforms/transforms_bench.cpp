// Throughput of prepare_for_insert on a kilobyte of typical dictated text, beside ICU's own
// lower-casing of the same text as the reference pass.
#include <cstdint>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>

#include "engine/transforms/transforms.h"

namespace {

namespace tf = vormel::engine::transforms;

// Recognised segments as a dictating user produces them: sentences with numbers, dates, sums,
// years, a few fillers and a swear word. Repeated up to one kilobyte.
constexpr std::string_view kDictation =
    "So, um, I think we should meet on March fifth at three in the afternoon. The tickets cost "
    "twenty five dollars and fifty cents each, which is fine, you know, for a show like that. "
    "My sister moved here in nineteen ninety eight and she still has the same car. uh, can you "
    "send me the report by Friday? It has about one hundred twenty pages and two thousand five "
    "hundred rows of data. Damn, I forgot the meeting with the design team again! Let's say "
    "twenty minutes for questions. The budget for twenty twenty four is twelve thousand dollars, "
    "give or take. hmm, okay, that sounds right to me. ";

std::string kilobyte_of_dictation() {
    std::string text;
    while (text.size() < 1024) {
        text.append(kDictation);
    }
    text.resize(1024);
    return text;
}

void run(benchmark::State& state, const tf::TextOptions& options) {
    const std::string text = kilobyte_of_dictation();
    for (auto _ : state) {
        auto out = tf::prepare_for_insert(text, options);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}

void BM_PrepareForInsertAllOn(benchmark::State& state) {
    run(state, {.auto_capitalize = true,
                .auto_punctuate = true,
                .smart_formatting = true,
                .remove_fillers = true,
                .profanity_filter = true});
}
BENCHMARK(BM_PrepareForInsertAllOn);

void BM_PrepareForInsertDefaults(benchmark::State& state) {
    run(state, tf::TextOptions{});
}
BENCHMARK(BM_PrepareForInsertDefaults);

void BM_PrepareForInsertAllOff(benchmark::State& state) {
    run(state, tf::TextOptions{false, false, false, false, false});
}
BENCHMARK(BM_PrepareForInsertAllOff);

template <std::string (*Step)(std::string_view)>
void BM_Step(benchmark::State& state) {
    const std::string text = kilobyte_of_dictation();
    for (auto _ : state) {
        auto out = Step(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK_TEMPLATE(BM_Step, tf::remove_fillers)->Name("BM_Step/remove_fillers");
BENCHMARK_TEMPLATE(BM_Step, tf::smart_format)->Name("BM_Step/smart_format");
BENCHMARK_TEMPLATE(BM_Step, tf::censor_profanity)->Name("BM_Step/censor_profanity");
BENCHMARK_TEMPLATE(BM_Step, tf::sentence_case)->Name("BM_Step/sentence_case");
BENCHMARK_TEMPLATE(BM_Step, tf::collapse_whitespace)->Name("BM_Step/collapse_whitespace");

// The reference: one ICU pass over the same kilobyte (full lower-case mapping, root locale).
void BM_ReferenceIcuLowerCase(benchmark::State& state) {
    const std::string text = kilobyte_of_dictation();
    for (auto _ : state) {
        std::string out;
        out.reserve(text.size());
        icu::StringByteSink<std::string> sink(&out);
        UErrorCode status = U_ZERO_ERROR;
        icu::CaseMap::utf8ToLower(
            "", 0, icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), sink,
            nullptr, status);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReferenceIcuLowerCase);

}  // namespace

BENCHMARK_MAIN();
