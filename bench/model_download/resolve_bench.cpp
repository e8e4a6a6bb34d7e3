// What the engine pays for each look at the installed model: resolved_model_in alone, against
// the same look preceded by the sweep for cut record writes that it once made on every call.
// Run with --benchmark_enable_random_interleaving=true so the two alternate in one run.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "common/files.h"
#include "model_download/store.h"

namespace {

namespace fs = std::filesystem;
namespace store = vormel::model_download::store;

// A model folder as a download leaves it, with small stand-ins for the four role files.
class InstalledModel {
  public:
    InstalledModel() {
        std::string pattern = fs::temp_directory_path() / "vormel-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        root_ = pattern;
        fs::create_directories(root_ / "m");
        store::Sentinel record{.id = "m",
                               .version = "v1",
                               .revision = "r1",
                               .files = {},
                               .completed_at = "1700000000",
                               .model_type = "nemo_transducer",
                               .features = {16000, 128, "per_feature"}};
        for (const char* role : {"encoder", "decoder", "joiner", "tokens"}) {
            const std::string name = std::string(role) + ".bin";
            std::ofstream(root_ / "m" / name) << std::string(64, 'x');
            record.files.push_back({role, name, 64, "00"});
        }
        if (!store::write_sentinel(root_ / "m", record))
            std::abort();
    }
    ~InstalledModel() { fs::remove_all(root_); }
    const fs::path& root() const { return root_; }

  private:
    fs::path root_;
};

void resolve(benchmark::State& state) {
    InstalledModel model;
    for (auto _ : state)
        benchmark::DoNotOptimize(store::resolved_model_in(model.root(), "m"));
}

void sweep_and_resolve(benchmark::State& state) {
    InstalledModel model;
    for (auto _ : state) {
        vormel::files::remove_stale_temporaries(model.root() / "m" /
                                                std::string(store::kRecordName));
        benchmark::DoNotOptimize(store::resolved_model_in(model.root(), "m"));
    }
}

BENCHMARK(resolve)->Unit(benchmark::kMicrosecond);
BENCHMARK(sweep_and_resolve)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
