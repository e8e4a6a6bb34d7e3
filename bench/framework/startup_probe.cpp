// One start of an application on the GTK backend: from the moment the driver spawned this process
// (argv[1], CLOCK_MONOTONIC nanoseconds) to the first command a page sends being answered.
// argv[2] chooses the page: "web-ui" (the real web UI, whose first call is its own) or "minimal"
// (a page that calls at once). Prints one JSON line: milliseconds, command, resident memory of
// this process and of its web processes, in KiB; main_ms is the share before main() ran.
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "framework/builder.h"
#include "framework/gtk/gtk_backend.h"

namespace {

using namespace vormel::framework;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long field_kib(const std::string& status_path, const std::string& key) {
    std::ifstream file(status_path);
    for (std::string line; std::getline(file, line);) {
        if (line.rfind(key, 0) == 0)
            return std::stol(line.substr(key.size()));
    }
    return 0;
}

int parent_of(const std::string& pid) {
    std::ifstream file("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(file, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// Resident memory of the direct children (WebKit's web and network processes).
long children_rss_kib() {
    long total = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr)
        return 0;
    while (dirent* entry = readdir(proc)) {
        const std::string name = entry->d_name;
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (parent_of(name) == ::getpid())
            total += field_kib("/proc/" + name + "/status", "VmRSS:");
    }
    closedir(proc);
    return total;
}

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE,
                          text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                          out.data());
    out.resize(size);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_probe SPAWN_NS web-ui|minimal\n");
        return 2;
    }
    const long long spawned = std::stoll(argv[1]);
    const long long entered = now_ns();  // after loading the program and its libraries
    const std::string mode = argv[2];

    const std::vector<std::uint8_t> minimal_page = compress(
        "<!doctype html><title>probe</title><script>window.__VORMEL__.invoke('first')"
        "</script>");
    const EmbeddedAsset minimal_files[] = {{"/index.html", minimal_page}};

    Context context;
    context.product_name = "Vormel";
    context.version = "0.1.6";
    context.bundle_identifier = "com.quenstrallow.vormel";
    context.access_check = [](std::string_view, std::string_view) { return true; };
    context.assets =
        mode == "minimal" ? AssetTable{minimal_files, ""} : vormel::assets::asset_table();
    WindowOptions main_window;
    main_window.label = "main";
    main_window.inner_size = {760, 600};
    context.main_window = main_window;

    auto backend = gtk::create_backend();
    if (!backend) {
        std::fprintf(stderr, "startup_probe: %s\n", backend.error().c_str());
        return 1;
    }
    bool answered = false;
    nlohmann::json result;
    Builder builder(*backend);
    builder.context(context).invoke_handler([&](Invoke&& call) {
        if (answered)
            return false;
        answered = true;
        call.reply.reject("probe");
        const long long at = now_ns();
        result = {{"ms", static_cast<double>(at - spawned) / 1e6},
                  {"main_ms", static_cast<double>(entered - spawned) / 1e6},
                  {"command", call.command},
                  {"rss_kib", field_kib("/proc/self/status", "VmRSS:")},
                  {"children_rss_kib", children_rss_kib()}};
        call.app.exit(0);
        return true;
    });
    const int code = builder.run();
    std::printf("%s\n", result.dump().c_str());
    return code;
}
