// One question to the X server per call, against a free keyboard: the price each typed chunk of
// 20 UTF-16 units pays on top of its 6 ms pause.
#include <benchmark/benchmark.h>

#include "platform/permissions/permissions.h"

namespace {

using vormel::platform::permissions::linux_permissions;

void BM_KeyboardHeldElsewhere(benchmark::State& state) {
    auto permissions = linux_permissions();
    bool held = permissions->keyboard_held_elsewhere();  // opens the connection
    for (auto _ : state) {
        held = permissions->keyboard_held_elsewhere();
        benchmark::DoNotOptimize(held);
    }
    if (held)
        state.SkipWithError("the keyboard is held by another client");
}
BENCHMARK(BM_KeyboardHeldElsewhere);

void BM_SecureInputEnabled(benchmark::State& state) {
    auto permissions = linux_permissions();
    bool held = permissions->secure_input_enabled();
    for (auto _ : state) {
        held = permissions->secure_input_enabled();
        benchmark::DoNotOptimize(held);
    }
    if (held)
        state.SkipWithError("the keyboard is held by another client");
}
BENCHMARK(BM_SecureInputEnabled);

}  // namespace

BENCHMARK_MAIN();
