// One settings update (merge, validation, write, file flush, rename, directory flush) against
// the bare system calls of a durable replace of the same bytes, side by side on the same disk.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "settings/settings_store.h"

namespace {

using namespace vormel::settings;
using json = nlohmann::json;

class BenchDir {
  public:
    BenchDir() {
        std::string pattern = std::filesystem::temp_directory_path() / "vormel-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~BenchDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// A realistic document: a few unrecognised keys and a custom vocabulary of 50 entries.
Settings sample() {
    Settings s;
    for (int i = 0; i < 50; ++i)
        s.text.custom_vocabulary.push_back("vocabulary entry " + std::to_string(i));
    s.extra["window"] = json{{"x", 120}, {"y", 80}};
    return s;
}

void BM_UpdateSettings(benchmark::State& st) {
    BenchDir dir;
    auto state = SettingsState::load(dir.path() / "settings.json");
    const json setup = json::parse(to_compact_text(sample()));
    if (!update_settings(state, "settings", setup, {}))
        st.SkipWithError("setup update failed");
    const json patches[] = {json::parse(R"({"general": {"interfaceLanguage": "es"}})"),
                            json::parse(R"({"general": {"interfaceLanguage": "en-US"}})")};
    std::size_t n = 0;
    for (auto _ : st) {
        auto reply = update_settings(state, "settings", patches[n++ % 2], {});
        if (!reply)
            st.SkipWithError(reply.error().c_str());
        benchmark::DoNotOptimize(reply);
    }
}

// open, write, fsync, rename, fsync of the directory: the floor for a durable replace.
void replace_bytes(const std::filesystem::path& dir, const std::string& bytes, bool flush) {
    const auto temporary = dir / ".settings.json.tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        std::abort();
    }
    if (flush)
        ::fsync(fd);
    ::rename(temporary.c_str(), (dir / "settings.json").c_str());
    if (flush) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::fsync(dfd);
        ::close(dfd);
    }
    ::close(fd);
}

void BM_ReferenceDurableReplace(benchmark::State& st) {
    BenchDir dir;
    const std::string bytes = to_pretty_text(sample()).value();
    for (auto _ : st)
        replace_bytes(dir.path(), bytes, true);
}

void BM_ReferenceReplaceWithoutFlushes(benchmark::State& st) {
    BenchDir dir;
    const std::string bytes = to_pretty_text(sample()).value();
    for (auto _ : st)
        replace_bytes(dir.path(), bytes, false);
}

void BM_Snapshot(benchmark::State& st) {
    BenchDir dir;
    auto state = SettingsState::load(dir.path() / "settings.json");
    (void)update_settings(state, "settings", json::parse(to_compact_text(sample())), {});
    for (auto _ : st)
        benchmark::DoNotOptimize(state.snapshot());
}

BENCHMARK(BM_UpdateSettings)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReferenceDurableReplace)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReferenceReplaceWithoutFlushes)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
