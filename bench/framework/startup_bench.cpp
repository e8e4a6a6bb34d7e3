// Start-up to the first command answered by a page, and resident memory after start, on the GTK
// backend: the real web UI side by side with a minimal page (the framework's own floor), run in
// turn, N runs each. Needs a display: run it inside tests/support/private-world.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

std::optional<nlohmann::json> run_probe(const std::string& probe, const std::string& mode) {
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    std::string stamp = std::to_string(now_ns());
    std::string program = probe;
    std::string page = mode;
    std::vector<char*> argv{program.data(), stamp.data(), page.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string text;
    if (failed == 0) {
        char buffer[1024];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
    }
    close(out[0]);
    auto line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("ms"))
        return std::nullopt;
    return line;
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
