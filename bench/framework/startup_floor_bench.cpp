// Vormel's start-up and memory against their floor: a bare WebKitGTK 4.1 program showing one
// page in a window of the same size. Runs the two in turn (interleaved, N runs each, after one
// warm-up run of each that is not counted), each start in a fresh XDG home, and prints for each
// the start -> first command answered time and the memory of its process tree SETTLE ms after
// that answer (PSS: pages counted once; USS; anonymous PSS, which other programs mapping the same
// libraries at the same time cannot move; the web process alone), as median and min-max.
// Needs a display: run it inside tests/support/private-world. Options before RUNS, NAME=VALUE,
// add a variable to Vormel's environment only (e.g. WEBKIT_DISABLE_COMPOSITING_MODE=1), to see
// what a rendering setting is worth against the unchanged floor.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

// The environment with the XDG directories moved under `home`.
std::vector<std::string> environment_in(const std::filesystem::path& home,
                                        const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!text.starts_with("XDG_CONFIG_HOME=") && !text.starts_with("XDG_DATA_HOME=") &&
            !text.starts_with("XDG_CACHE_HOME=") && !text.starts_with("XDG_STATE_HOME="))
            env.push_back(text);
    }
    for (const char* name : {"config", "data", "cache", "state"}) {
        std::filesystem::create_directories(home / name);
        std::string key = name;
        std::transform(key.begin(), key.end(), key.begin(), ::toupper);
        env.push_back("XDG_" + key + "_HOME=" + (home / name).string());
    }
    for (const auto& entry : extra) {
        const auto name = entry.substr(0, entry.find('=') + 1);
        std::erase_if(env, [&](const std::string& text) { return text.starts_with(name); });
        env.push_back(entry);
    }
    return env;
}

std::optional<nlohmann::json> run_once(const std::string& program, unsigned settle_ms,
                                       const std::filesystem::path& home,
                                       const std::vector<std::string>& extra_env) {
    std::filesystem::remove_all(home);
    auto env_text = environment_in(home, extra_env);
    std::vector<char*> env;
    for (auto& text : env_text)
        env.push_back(text.data());
    env.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return std::nullopt;
    std::string path = program;
    std::string settle = std::to_string(settle_ms);
    std::string stamp = std::to_string(now_ns());
    std::vector<char*> argv{path.data(), stamp.data(), settle.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), env.data());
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
    // Let the web processes of the ended run go before the next one starts.
    usleep(300 * 1000);
    auto line = nlohmann::json::parse(text, nullptr, false);
    if (line.is_discarded() || !line.is_object() || !line.contains("ms"))
        return std::nullopt;
    return line;
}

struct Spread {
    double median = 0, min = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    if (values.empty())
        return {};
    const std::size_t n = values.size();
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return {median, values.front(), values.back()};
}

std::string shown(const Spread& s) {
    char text[96];
    std::snprintf(text, sizeof text, "%7.1f [%6.1f-%6.1f]", s.median, s.min, s.max);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> vormel_env;
    int first = 1;
    for (; first < argc && std::string_view(argv[first]).find('=') != std::string_view::npos &&
           argv[first][0] != '=';
         ++first)
        vormel_env.emplace_back(argv[first]);
    argc -= first - 1;
    argv += first - 1;
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const unsigned settle_ms = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 2000;
    const auto home = std::filesystem::temp_directory_path() /
                      ("vormel-startup-floor-" + std::to_string(getpid()));
    struct Series {
        std::string name, program;
        std::vector<std::string> env;
        std::vector<double> ms, main_ms, pss, uss, anon, web;
        std::string command;
        std::size_t libraries = 0;
        bool sherpa = false, curl = false;
    };
    std::vector<Series> series(2);
    series[0].name = "bare";
    series[0].program = BARE_WEBKIT;
    series[1].name = "vormel";
    series[1].program = VORMEL_PROBE;
    series[1].env = vormel_env;
    for (auto& s : series)
        run_once(s.program, 100, home, s.env);  // warm the file cache; not counted
    std::vector<double> time_ratio, memory_ratio, anon_ratio;
    for (int i = 0; i < runs; ++i) {
        for (auto& s : series) {
            auto line = run_once(s.program, settle_ms, home, s.env);
            if (!line) {
                std::fprintf(stderr, "startup_floor: a %s run failed\n", s.name.c_str());
                std::filesystem::remove_all(home);
                return 1;
            }
            s.ms.push_back(line->at("ms").get<double>());
            s.main_ms.push_back(line->at("main_ms").get<double>());
            s.pss.push_back(line->at("pss_kib").get<double>() / 1024.0);
            s.uss.push_back(line->at("uss_kib").get<double>() / 1024.0);
            s.anon.push_back(line->at("anon_kib").get<double>() / 1024.0);
            s.web.push_back(line->at("web_pss_kib").get<double>() / 1024.0);
            s.command = line->at("command").get<std::string>();
            s.libraries = line->value("libraries", std::size_t{0});
            s.sherpa = line->value("sherpa", false);
            s.curl = line->value("curl", false);
        }
        time_ratio.push_back(series[1].ms.back() / series[0].ms.back());
        memory_ratio.push_back(series[1].pss.back() / series[0].pss.back());
        anon_ratio.push_back(series[1].anon.back() / series[0].anon.back());
    }
    std::filesystem::remove_all(home);
    std::printf(
        "%d interleaved runs each, memory read %u ms after the first answer; "
        "median [min-max]\n",
        runs, settle_ms);
    for (const auto& entry : vormel_env)
        std::printf("vormel runs with %s\n", entry.c_str());
    std::printf("%-7s %-25s %-25s %-25s %-25s %-25s %-25s %s\n", "program", "to first answer ms",
                "to main() ms", "tree PSS MiB", "tree USS MiB", "tree anon PSS MiB",
                "web process PSS MiB", "first command");
    for (const auto& s : series) {
        std::printf("%-7s %-25s %-25s %-25s %-25s %-25s %-25s %s\n", s.name.c_str(),
                    shown(spread(s.ms)).c_str(), shown(spread(s.main_ms)).c_str(),
                    shown(spread(s.pss)).c_str(), shown(spread(s.uss)).c_str(),
                    shown(spread(s.anon)).c_str(), shown(spread(s.web)).c_str(), s.command.c_str());
        std::printf("        %zu libraries mapped after start; sherpa-onnx %s, libcurl %s\n",
                    s.libraries, s.sherpa ? "loaded" : "not loaded",
                    s.curl ? "loaded" : "not loaded");
    }
    const auto t = spread(time_ratio);
    const auto m = spread(memory_ratio);
    const auto a = spread(anon_ratio);
    std::printf("vormel / bare start-up: %.3f (median of medians %.3f; per-pair %.3f-%.3f)\n",
                t.median, spread(series[1].ms).median / spread(series[0].ms).median, t.min, t.max);
    std::printf("vormel / bare tree PSS: %.3f (median of medians %.3f; per-pair %.3f-%.3f)\n",
                m.median, spread(series[1].pss).median / spread(series[0].pss).median, m.min,
                m.max);
    std::printf("vormel / bare tree anon PSS: %.3f (median of medians %.3f; per-pair %.3f-%.3f)\n",
                a.median, spread(series[1].anon).median / spread(series[0].anon).median, a.min,
                a.max);
    return 0;
}
