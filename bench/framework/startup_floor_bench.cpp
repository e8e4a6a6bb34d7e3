// Vormel's start-up and memory against their floor: a bare WebKitGTK 4.1 program showing one
// page in a window of the same size, with the same web view settings as Vormel's (painting on
// the CPU) and the same web process environment (scripts interpreted, JSC_useJIT=0). The bare
// program with the script compilers (bare-jit) and at WebKitGTK's defaults (GL and compilers,
// bare-gl) runs beside them as marked floors: they are not like for like. Runs the programs in turn
// (interleaved, N runs each, after one warm-up run of each that is not counted), each start in a
// fresh XDG home, and prints for each the start -> first command answered and start -> first frame
// times and the memory of its process tree SETTLE ms after that (PSS: pages counted once; USS;
// anonymous PSS, which other programs mapping the same libraries at the same time cannot move; the
// web processes alone), as median and min-max, and Vormel against the like-for-like floor pair by
// pair. With --states Vormel then goes through the states a user is in (see vormel_probe.cpp): idle
// in the tray with every window closed, after the settings window was opened and closed, after a
// dictation's status window was shown and hidden; their memory and the request -> first frame
// times of those windows are printed against the floor's memory and first frame.
// Needs a display: run it inside tests/support/private-world. Options before RUNS:
//   NAME=VALUE      adds a variable to Vormel's environment only (e.g.
//                   WEBKIT_DISABLE_COMPOSITING_MODE=1), to see what a setting is worth
//   --states        the states above
//   --also=PATH     one more Vormel probe (another build of it) in the same interleaved runs
//   --idle=MS       wake-ups and CPU over MS: the bare programs idle with their window shown,
//                   Vormel idle in the tray (with --states)
//   --later=MS      with --states, Vormel's memory again MS after the dictation's state
//   --no-tray-host  no panel that shows tray icons (by default one runs through all the runs, as
//                   on most desktops: without it the tray falls back to drawing its own icon)
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "probe_line.h"
#include "support/status_notifier_host.h"

extern char** environ;

namespace {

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
                                       const std::vector<std::string>& extra_env,
                                       const std::string& mode) {
    std::filesystem::remove_all(home);
    auto env_text = environment_in(home, extra_env);
    std::vector<char*> env;
    for (auto& text : env_text)
        env.push_back(text.data());
    env.push_back(nullptr);
    std::vector<std::string> argv{program, std::to_string(vormel::bench::now_ns()),
                                  std::to_string(settle_ms)};
    if (!mode.empty())
        argv.push_back(mode);
    auto line = vormel::bench::probe_line(std::move(argv), env.data());
    // Let the web processes of the ended run go before the next one starts.
    usleep(300 * 1000);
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
    std::vector<std::string> also;
    bool states = false;
    bool tray_host = true;
    std::string idle_ms;
    std::string later_ms;
    std::vector<std::string> numbers;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--states")
            states = true;
        else if (arg == "--no-tray-host")
            tray_host = false;
        else if (arg.starts_with("--idle="))
            idle_ms = std::string(arg.substr(7));
        else if (arg.starts_with("--later="))
            later_ms = std::string(arg.substr(8));
        else if (arg.starts_with("--also="))
            also.emplace_back(arg.substr(7));
        else if (arg.find('=') != std::string_view::npos && arg[0] != '=')
            vormel_env.emplace_back(arg);
        else
            numbers.emplace_back(arg);
    }
    const int runs = !numbers.empty() ? std::max(1, std::atoi(numbers[0].c_str())) : 9;
    const unsigned settle_ms =
        numbers.size() > 1 ? static_cast<unsigned>(std::atoi(numbers[1].c_str())) : 2000;
    const auto home = std::filesystem::temp_directory_path() /
                      ("vormel-startup-floor-" + std::to_string(getpid()));
    struct Series {
        std::string name, program, mode;
        std::vector<std::string> env;
        bool vormel = false;
        // figure name -> one value per run
        std::map<std::string, std::vector<double>> values;
        std::string command;
        std::size_t libraries = 0;
        bool sherpa = false, curl = false;
    };
    std::vector<Series> series;
    auto add = [&](std::string name, std::string program, std::string mode, bool vormel,
                   std::vector<std::string> env = {}) {
        Series s;
        s.name = std::move(name);
        s.program = std::move(program);
        s.mode = std::move(mode);
        s.vormel = vormel;
        s.env = vormel ? vormel_env : std::move(env);
        series.push_back(std::move(s));
    };
    std::optional<vormel::test_support::StatusNotifierHost> host;
    if (tray_host) {
        host.emplace(SNI_HOST_SCRIPT);
        if (!host->ready()) {
            std::fprintf(stderr, "startup_floor: the tray host did not come up\n");
            return 1;
        }
    }
    if (!idle_ms.empty())
        setenv("VORMEL_BENCH_IDLE_MS", idle_ms.c_str(), 1);
    if (!later_ms.empty())
        vormel_env.push_back("VORMEL_BENCH_LATER_MS=" + later_ms);
    // Vormel sets JSC_useJIT=0 for its web processes itself.
    add("bare", BARE_WEBKIT, "", false, {"JSC_useJIT=0"});
    add("bare-jit", BARE_WEBKIT, "", false, {"JSC_useJIT=1"});
    add("bare-gl", BARE_WEBKIT, "gl", false, {"JSC_useJIT=1"});
    add("vormel", VORMEL_PROBE, states ? "states" : "", true);
    for (std::size_t i = 0; i < also.size(); ++i)
        add("vormel-" + std::to_string(i + 2), also[i], states ? "states" : "", true);
    for (auto& s : series)
        run_once(s.program, 100, home, s.env, s.mode);  // warm the file cache; not counted
    auto mib = [](const nlohmann::json& j, const char* key) {
        return j.at(key).get<double>() / 1024.0;
    };
    auto take_memory = [&](Series& s, const std::string& state, const nlohmann::json& j) {
        s.values[state + " tree PSS MiB"].push_back(mib(j, "pss_kib"));
        s.values[state + " anon PSS MiB"].push_back(mib(j, "anon_kib"));
        s.values[state + " USS MiB"].push_back(mib(j, "uss_kib"));
        s.values[state + " web PSS MiB"].push_back(mib(j, "web_pss_kib"));
        s.values[state + " web processes"].push_back(j.value("web_processes", 0));
    };
    for (int i = 0; i < runs; ++i) {
        for (auto& s : series) {
            auto line = run_once(s.program, settle_ms, home, s.env, s.mode);
            if (!line) {
                std::fprintf(stderr, "startup_floor: a %s run failed\n", s.name.c_str());
                std::filesystem::remove_all(home);
                return 1;
            }
            s.values["to first answer ms"].push_back(line->at("ms").get<double>());
            s.values["to main() ms"].push_back(line->at("main_ms").get<double>());
            s.values["to first frame ms"].push_back(line->value("paint_ms", -1.0));
            take_memory(s, "start", *line);
            if (line->value("wakeups_per_s", -1.0) >= 0) {
                s.values["start idle wakeups/s"].push_back(line->at("wakeups_per_s"));
                s.values["start idle CPU %"].push_back(line->at("cpu_percent"));
            }
            if (line->contains("states")) {
                const auto& st = line->at("states");
                take_memory(s, "tray", st.at("tray"));
                take_memory(s, "settings", st.at("settings"));
                take_memory(s, "dictation", st.at("dictation"));
                if (st.contains("later"))
                    take_memory(s, "later", st.at("later"));
                if (st.at("tray").contains("wakeups_per_s")) {
                    s.values["tray idle wakeups/s"].push_back(st.at("tray").at("wakeups_per_s"));
                    s.values["tray idle CPU %"].push_back(st.at("tray").at("cpu_percent"));
                }
                s.values["settings cold frame ms"].push_back(st.at("settings").at("cold_ms"));
                s.values["settings warm frame ms"].push_back(st.at("settings").at("warm_ms"));
                s.values["status cold frame ms"].push_back(st.at("dictation").at("cold_ms"));
                s.values["status warm frame ms"].push_back(st.at("dictation").at("warm_ms"));
            }
            s.command = line->at("command").get<std::string>();
            s.libraries = line->value("libraries", std::size_t{0});
            s.sherpa = line->value("sherpa", false);
            s.curl = line->value("curl", false);
        }
    }
    std::filesystem::remove_all(home);
    std::printf(
        "%d interleaved runs each, memory read %u ms after the first answer and frame (and after "
        "each state); median [min-max]\n",
        runs, settle_ms);
    std::printf(
        "bare: Vormel's web view settings (CPU painting) and scripts interpreted; bare-jit: "
        "the same with the script compilers, NOT like for like; bare-gl: WebKitGTK's default "
        "settings (GL, compilers), NOT like for like\n");
    std::printf("%s\n", tray_host ? "a panel shows tray icons (status notifier host)"
                                  : "no panel shows tray icons");
    for (const auto& entry : vormel_env)
        std::printf("vormel runs with %s\n", entry.c_str());
    for (std::size_t i = 0; i < also.size(); ++i)
        std::printf("vormel-%zu is %s\n", i + 2, also[i].c_str());
    std::vector<std::string> figures;
    for (const auto& s : series)
        for (const auto& [name, values] : s.values)
            if (std::find(figures.begin(), figures.end(), name) == figures.end())
                figures.push_back(name);
    std::printf("%-30s", "figure");
    for (const auto& s : series)
        std::printf(" %-25s", s.name.c_str());
    std::printf("\n");
    for (const auto& figure : figures) {
        std::printf("%-30s", figure.c_str());
        for (const auto& s : series) {
            auto found = s.values.find(figure);
            std::printf(" %-25s",
                        found == s.values.end() ? "-" : shown(spread(found->second)).c_str());
        }
        std::printf("\n");
    }
    for (const auto& s : series) {
        std::printf(
            "%s: first command %s; %zu libraries mapped after start; sherpa-onnx %s, "
            "libcurl %s\n",
            s.name.c_str(), s.command.c_str(), s.libraries, s.sherpa ? "loaded" : "not loaded",
            s.curl ? "loaded" : "not loaded");
    }
    // Pair by pair against the like-for-like floor of the same round.
    const Series& floor = series[0];
    auto ratio = [&](const Series& s, const std::string& figure, const std::string& against) {
        const auto& mine = s.values.at(figure);
        const auto& theirs = floor.values.at(against);
        std::vector<double> ratios;
        for (std::size_t i = 0; i < mine.size() && i < theirs.size(); ++i)
            ratios.push_back(mine[i] / theirs[i]);
        const auto r = spread(ratios);
        std::printf("%-8s %-24s / bare %-22s %.3f (per pair %.3f-%.3f)\n", s.name.c_str(),
                    figure.c_str(), against.c_str(), r.median, r.min, r.max);
    };
    for (const auto& s : series) {
        if (&s == &floor)
            continue;
        ratio(s, "to first answer ms", "to first answer ms");
        ratio(s, "to first frame ms", "to first frame ms");
        for (const char* state : {"start", "tray", "settings", "dictation", "later"}) {
            for (const char* kind : {" tree PSS MiB", " anon PSS MiB"}) {
                const std::string figure = std::string(state) + kind;
                if (s.values.contains(figure))
                    ratio(s, figure, std::string("start") + kind);
            }
        }
        for (const char* figure : {"settings cold frame ms", "settings warm frame ms",
                                   "status cold frame ms", "status warm frame ms"}) {
            if (s.values.contains(figure))
                ratio(s, figure, "to first frame ms");
        }
        for (const char* figure : {"tray idle wakeups/s", "tray idle CPU %"}) {
            const std::string against = "start" + std::string(std::string_view(figure).substr(4));
            if (s.values.contains(figure) && floor.values.contains(against))
                ratio(s, figure, against);
        }
    }
    return 0;
}
