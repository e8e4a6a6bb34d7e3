// Start-up to the first command answered by a page, and resident memory after start, on the GTK
// backend: the real web UI side by side with a minimal page (the framework's own floor), run in
// turn, N runs each. Needs a display: run it inside tests/support/private-world.

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_line.h"

extern char** environ;

namespace {

std::optional<nlohmann::json> run_probe(const std::string& probe, const std::string& mode) {
    return vormel::bench::probe_line({probe, std::to_string(vormel::bench::now_ns()), mode},
                                     environ);
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const std::string probe = STARTUP_PROBE;
    struct Series {
        std::string mode;
        std::vector<double> ms, main_ms, rss, children;
        std::string command;
    };
    std::vector<Series> series{{"minimal", {}, {}, {}, {}, {}}, {"web-ui", {}, {}, {}, {}, {}}};
    run_probe(probe, "web-ui");  // warm the file cache; not counted
    for (int i = 0; i < runs; ++i) {
        for (auto& s : series) {
            auto line = run_probe(probe, s.mode);
            if (!line) {
                std::fprintf(stderr, "startup_bench: a %s run failed\n", s.mode.c_str());
                return 1;
            }
            s.ms.push_back(line->at("ms").get<double>());
            s.main_ms.push_back(line->at("main_ms").get<double>());
            s.rss.push_back(line->at("rss_kib").get<double>() / 1024.0);
            s.children.push_back(line->at("children_rss_kib").get<double>() / 1024.0);
            s.command = line->at("command").get<std::string>();
        }
    }
    std::printf("%-8s %6s %12s %14s %14s %18s  first command\n", "page", "runs", "median ms",
                "to main() ms", "app RSS MiB", "web procs RSS MiB");
    for (const auto& s : series) {
        std::printf("%-8s %6d %12.1f %14.1f %14.1f %18.1f  %s\n", s.mode.c_str(), runs,
                    median(s.ms), median(s.main_ms), median(s.rss), median(s.children),
                    s.command.c_str());
    }
    std::printf("web-ui / minimal start-up: %.2f\n", median(series[1].ms) / median(series[0].ms));
    return 0;
}
