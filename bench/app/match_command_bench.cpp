// Matching a command name against the table, beside a plain scan comparing every name, on the
// table's own names (hits) and on near misses of the same lengths.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/commands.h"

namespace {

using vormel::commands::command_names;
using vormel::commands::match_command;

std::vector<std::string> hits() {
    return {command_names().begin(), command_names().end()};
}

std::vector<std::string> misses() {
    std::vector<std::string> out;
    for (std::string_view name : command_names()) {
        std::string off(name);
        off.back() = static_cast<char>(off.back() ^ 0x01);
        out.push_back(std::move(off));
    }
    return out;
}

std::optional<std::size_t> plain_scan(std::string_view name) {
    const auto names = command_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == name)
            return i;
    }
    return std::nullopt;
}

template <auto Match>
void run(benchmark::State& state, const std::vector<std::string>& names) {
    for (auto _ : state) {
        for (const std::string& name : names)
            benchmark::DoNotOptimize(Match(name));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void BM_TableHits(benchmark::State& state) {
    run<match_command>(state, hits());
}
void BM_TableMisses(benchmark::State& state) {
    run<match_command>(state, misses());
}
void BM_PlainScanHits(benchmark::State& state) {
    run<plain_scan>(state, hits());
}
void BM_PlainScanMisses(benchmark::State& state) {
    run<plain_scan>(state, misses());
}

BENCHMARK(BM_TableHits);
BENCHMARK(BM_TableMisses);
BENCHMARK(BM_PlainScanHits);
BENCHMARK(BM_PlainScanMisses);

}  // namespace

BENCHMARK_MAIN();
