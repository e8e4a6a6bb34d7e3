// Side by side in one run, in interleaved rounds (each round runs every contender once, so load
// from other programs falls on all of them alike): a model-sized download over loopback HTTPS
// against curl's own transfer time (`curl -w %{time_total}`), sha256_file against `openssl dgst
// -sha256`, and the peak memory of a whole download at two file sizes. Prints median and
// min-max of each, and the ratios pair by pair.
//
//   bench_model_download [size in MiB, default 400] [rounds, default 7]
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

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    if (values.empty())
        return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return {median, values.front(), values.back()};
}

// a[i] / b[i] for each round.
std::vector<double> per_pair(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        ratios.push_back(a[i] / b[i]);
    return ratios;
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

// The command's standard output, read as one number.
double number_from(const std::string& command) {
    FILE* out = popen(command.c_str(), "r");
    double value = -1;
    if (out == nullptr || std::fscanf(out, "%lf", &value) != 1) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
    if (pclose(out) != 0) {
        fmt::print(stderr, "failed: {}\n", command);
        std::exit(1);
    }
    return value;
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
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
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
    fmt::print(
        "file: {:.0f} MiB over https://127.0.0.1 (Python test server), {} interleaved "
        "rounds; median [min-max]\n",
        mib, rounds);

    const fs::path out = work.path() / "out.bin";
    // The transfer as curl itself times it, without its start-up.
    auto curl_once = [&] {
        fs::remove(out);
        return number_from(fmt::format("curl -s --cacert '{}' -o '{}' -w '%{{time_total}}' '{}'",
                                       ca, out.string(), server.url("/big")));
    };
    auto client_once = [&] {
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
    };
    auto model_once = [&] {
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
    };
    auto openssl_once = [&] {
        const auto start = Clock::now();
        run_command(fmt::format("openssl dgst -sha256 '{}' > /dev/null", big.string()));
        return seconds_since(start);
    };
    auto ours_once = [&] {
        const auto start = Clock::now();
        auto digest = md::download::sha256_file(big);
        const double s = seconds_since(start);
        if (!digest || *digest != big_digest)
            std::abort();
        return s;
    };
    std::vector<double> curl_s, client_s, model_s, openssl_s, ours_s;
    (void)curl_once();  // the file in the cache and the server warm; not counted
    (void)ours_once();
    for (int i = 0; i < rounds; ++i) {
        curl_s.push_back(curl_once());
        client_s.push_back(client_once());
        model_s.push_back(model_once());
        openssl_s.push_back(openssl_once());
        ours_s.push_back(ours_once());
    }
    auto line = [&](const char* what, const std::vector<double>& seconds,
                    const std::vector<double>* against, const char* against_name,
                    const char* note) {
        const auto t = spread(seconds);
        fmt::print("{:<32} {:7.3f} s [{:.3f}-{:.3f}]  {:7.1f} MiB/s", what, t.median, t.min, t.max,
                   mib / t.median);
        if (against != nullptr) {
            const auto r = spread(per_pair(*against, seconds));
            fmt::print("  speed vs {} {:.2f} (per pair {:.2f}-{:.2f})", against_name, r.median,
                       r.min, r.max);
        }
        fmt::print("{}\n", note);
    };
    line("download  curl (its transfer)", curl_s, nullptr, "", "");
    line("download  our client", client_s, &curl_s, "curl", "");
    line("download  download_model", model_s, &curl_s, "curl",
         "  (includes the SHA-256 check and the record)");
    line("sha256    openssl dgst -sha256", openssl_s, nullptr, "", "  (includes its start)");
    line("sha256    sha256_file", ours_s, &openssl_s, "openssl", "");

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
