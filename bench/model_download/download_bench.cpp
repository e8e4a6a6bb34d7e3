// Side by side in one run: a model-sized download over loopback HTTPS against `curl -o`,
// sha256_file against `sha256sum`, and the peak memory of a whole download at two file sizes.
//
//   bench_model_download [size in MiB, default 400]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "model_download/download.h"
#include "model_download/model_download.h"
#include "model_download/store.h"
#include "platform/http/http.h"
#include "platform/sha256/sha256.h"
#include "support/https_test_server.h"

namespace fs = std::filesystem;
namespace md = vormel::model_download;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class F>
double best_of(F&& run) {
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i)
        times.push_back(run());
    return *std::min_element(times.begin(), times.end());
}

void write_pattern_file(const fs::path& path, std::size_t mebibytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    for (std::size_t i = 0; i < mebibytes; ++i) {
        const std::string block = vormel::testing::pattern_bytes(1 << 20, static_cast<unsigned>(i));
        if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
            std::abort();
        }
    }
    ::close(fd);
}

std::string manifest_for(const std::string& url, std::uint64_t size, const std::string& digest) {
    return fmt::format(
        R"({{"models": [{{"id": "bench", "version": "1", "modelType": "nemo_transducer",)"
        R"( "features": {{"sampleRate": 16000, "featDim": 128, "normalizeType": "per_feature"}},)"
        R"( "totalSize": {}, "source": {{"provider": "p", "repo": "r", "revision": "v"}},)"
        R"( "files": [{{"role": "encoder", "path": "encoder.onnx", "url": "{}",)"
        R"( "sha256": "{}", "size": {}}}]}}]}})",
        size, url, digest, size);
}

void run_command(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
}

// Child mode: one whole download_model into `root`, then the peak resident set size.
int download_once(const char* manifest_url, const char* ca_file, const char* root) {
    md::DownloadOptions options;
    options.connection.manifest_url = manifest_url;
    options.connection.ca_file = ca_file;
    auto done = md::download_model(fs::path(root), nullptr, options);
    if (!done) {
        fmt::print(stderr, "download failed: {}\n", done.error());
        return 1;
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    fmt::print("{}\n", usage.ru_maxrss);
    return 0;
}

long peak_kib_of_download(const std::string& self, const std::string& url, const std::string& ca,
                          const fs::path& root) {
    const std::string command =
        fmt::format("'{}' --download-once '{}' '{}' '{}'", self, url, ca, root.string());
    FILE* out = popen(command.c_str(), "r");
    long kib = -1;
    if (out == nullptr || std::fscanf(out, "%ld", &kib) != 1)
        kib = -1;
    if (out != nullptr)
        pclose(out);
    return kib;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--download-once") {
        return download_once(argv[2], argv[3], argv[4]);
    }
    const std::size_t mebibytes = argc > 1 ? std::stoul(argv[1]) : 400;
    const std::size_t small_mebibytes = std::max<std::size_t>(1, mebibytes / 4);
    setenv("VORMEL_SOURCE_DIR", VORMEL_BENCH_SOURCE_DIR, 0);

    vormel::testing::TempDir work;
    const fs::path big = work.path() / "big.bin";
    const fs::path small = work.path() / "small.bin";
    write_pattern_file(big, mebibytes);
    write_pattern_file(small, small_mebibytes);
    const std::uint64_t big_size = fs::file_size(big);
    const std::uint64_t small_size = fs::file_size(small);
    const std::string big_digest = *md::download::sha256_file(big);
    const std::string small_digest = *md::download::sha256_file(small);

    vormel::testing::HttpsServer server;
    const std::string ca = vormel::testing::TestPki::shared().ca_file.string();
    server.set_routes(
        {{"/big", {{"file", big.string()}}},
         {"/small", {{"file", small.string()}}},
         {"/big.json", {{"body", manifest_for(server.url("/big"), big_size, big_digest)}}},
         {"/small.json",
          {{"body", manifest_for(server.url("/small"), small_size, small_digest)}}}});
    const double mib = static_cast<double>(big_size) / (1 << 20);
    fmt::print("file: {:.0f} MiB over https://127.0.0.1 (Python test server), best of {} runs\n",
               mib, kRuns);

    // --- download ---------------------------------------------------------------------------
    const fs::path out = work.path() / "out.bin";
    const double curl_s = best_of([&] {
        fs::remove(out);
        const auto start = Clock::now();
        run_command(fmt::format("curl -s --cacert '{}' -o '{}' '{}'", ca, out.string(),
                                server.url("/big")));
        return seconds_since(start);
    });
    const double client_s = best_of([&] {
        fs::remove(out);
        auto client = md::http_client(ca);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        vormel::platform::http::ResponseHandler handler;
        handler.on_body = [fd](std::string_view piece) {
            return ::write(fd, piece.data(), piece.size()) == static_cast<ssize_t>(piece.size());
        };
        const auto start = Clock::now();
        auto got = (*client)->get({.url = server.url("/big")}, handler);
        const double s = seconds_since(start);
        ::close(fd);
        if (!got || fs::file_size(out) != big_size)
            std::abort();
        return s;
    });
    const double model_s = best_of([&] {
        const fs::path root = work.path() / "models";
        fs::remove_all(root);
        md::DownloadOptions options;
        options.connection.manifest_url = server.url("/big.json");
        options.connection.ca_file = ca;
        const auto start = Clock::now();
        auto done = md::download_model(root, nullptr, options);
        const double s = seconds_since(start);
        if (!done) {
            fmt::print(stderr, "download_model: {}\n", done.error());
            std::abort();
        }
        return s;
    });
    fmt::print("download  curl -o            {:7.3f} s  {:7.1f} MiB/s\n", curl_s, mib / curl_s);
    fmt::print("download  our client         {:7.3f} s  {:7.1f} MiB/s  ratio to curl {:.2f}\n",
               client_s, mib / client_s, curl_s / client_s);
    fmt::print(
        "download  download_model     {:7.3f} s  {:7.1f} MiB/s  ratio to curl {:.2f}"
        "  (includes the SHA-256 check and the record)\n",
        model_s, mib / model_s, curl_s / model_s);

    // --- hashing ----------------------------------------------------------------------------
    const double sum_s = best_of([&] {
        const auto start = Clock::now();
        run_command(fmt::format("sha256sum '{}' > /dev/null", big.string()));
        return seconds_since(start);
    });
    const double ours_s = best_of([&] {
        const auto start = Clock::now();
        auto digest = md::download::sha256_file(big);
        const double s = seconds_since(start);
        if (!digest || *digest != big_digest)
            std::abort();
        return s;
    });
    fmt::print("sha256    sha256sum          {:7.3f} s  {:7.1f} MiB/s\n", sum_s, mib / sum_s);
    fmt::print("sha256    sha256_file        {:7.3f} s  {:7.1f} MiB/s  ratio to sha256sum {:.2f}\n",
               ours_s, mib / ours_s, sum_s / ours_s);

    // --- memory -----------------------------------------------------------------------------
    const std::string self = fs::canonical("/proc/self/exe").string();
    const long small_kib =
        peak_kib_of_download(self, server.url("/small.json"), ca, work.path() / "mem-small");
    const long big_kib =
        peak_kib_of_download(self, server.url("/big.json"), ca, work.path() / "mem-big");
    fmt::print(
        "memory    peak RSS of a whole download_model: {} MiB file {} KiB, {} MiB file {} "
        "KiB\n",
        small_size >> 20, small_kib, big_size >> 20, big_kib);
    return 0;
}
