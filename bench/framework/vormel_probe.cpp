// One start of the real program (the same start as vormel's main: single-instance claim, the
// GTK backend, the application with its plugins, setup hook, command table and the embedded web
// UI), timed from the driver's spawn (argv[1], CLOCK_MONOTONIC ns) to the first command a page
// sends being answered and to the main window's first frame. argv[2] ms after that answer, the
// memory of the process tree is read. With argv[3] = "states" it then goes through the states a
// user is in, reading the memory argv[2] ms after each: the main window closed (idle in the tray),
// the settings window opened and closed, the status window shown and hidden as a dictation shows
// it; each opening timed from the request to the window's first frame, the settings window twice
// (its first opening, then again). One JSON line is printed and the process ends.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/lib.h"
#include "app_context/app_context.h"
#include "app_shell/app_shell.h"
#include "assets/assets.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/permissions/permissions.h"
#include "settings/settings_window.h"
#include "status_hud/status_hud.h"
#include "tree_memory.h"

namespace {

using namespace std::chrono_literals;

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

double ms_between(long long from, long long to) {
    return static_cast<double>(to - from) / 1e6;
}

long long g_spawned = 0;
long long g_entered = 0;
unsigned g_settle_ms = 0;
bool g_states = false;

// What the loop reports to the driver thread: the first answer, and each window's frames.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    long long answered = 0;
    std::string command;
    std::map<std::string, long long> painted;  // label -> time of its last frame report
};
Seen g_seen;

// The time window `label` reported a frame after `since`; 0 after 20 s without one.
long long painted_after(const std::string& label, long long since) {
    std::unique_lock lock(g_seen.mutex);
    g_seen.changed.wait_for(lock, 20s, [&] {
        auto found = g_seen.painted.find(label);
        return found != g_seen.painted.end() && found->second > since;
    });
    auto found = g_seen.painted.find(label);
    return found != g_seen.painted.end() && found->second > since ? found->second : 0;
}

nlohmann::json memory_now(const std::string& state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    vormel::bench::save_smaps(state);
    const auto memory = vormel::bench::tree_memory(getpid());
    return {{"pss_kib", memory.pss_kib},     {"uss_kib", memory.uss_kib},
            {"anon_kib", memory.anon_kib},   {"web_pss_kib", memory.web_pss_kib},
            {"processes", memory.processes}, {"web_processes", memory.web_processes}};
}

[[noreturn]] void finish(nlohmann::json line) {
    std::printf("%s\n", line.dump().c_str());
    std::fflush(stdout);
    std::_Exit(0);
}

void drive(vormel::framework::App app) {
    using namespace vormel;
    long long answered = 0;
    {
        std::unique_lock lock(g_seen.mutex);
        g_seen.changed.wait(lock, [] { return g_seen.answered != 0; });
        answered = g_seen.answered;
    }
    const long long main_painted = painted_after("main", g_spawned);
    nlohmann::json line = memory_now("start");
    const auto libraries = bench::mapped_libraries();
    line["ms"] = ms_between(g_spawned, answered);
    line["main_ms"] = ms_between(g_spawned, g_entered);
    line["paint_ms"] = main_painted != 0 ? ms_between(g_spawned, main_painted) : -1.0;
    line["command"] = g_seen.command;
    line["libraries"] = libraries.size();
    line["sherpa"] = bench::has_library(libraries, "libsherpa");
    line["curl"] = bench::has_library(libraries, "libcurl");
    if (!g_states)
        finish(line);

    auto window = [&](const char* label) { return app.get_window(label); };
    auto hide = [&](const char* label) {
        if (auto found = window(label))
            (void)found->hide();
    };
    // Request -> first frame; -1 when none came.
    auto opened = [&](const char* label, auto request) {
        const long long asked = now_ns();
        request();
        const long long painted = painted_after(label, asked);
        return painted != 0 ? ms_between(asked, painted) : -1.0;
    };
    nlohmann::json states;
    states["start"] = line;
    hide("main");
    states["tray"] = memory_now("tray");
    if (const unsigned idle_ms = bench::idle_window_ms(); idle_ms > 0) {
        const auto [wakeups, cpu] = bench::idle_rates(getpid(), idle_ms);
        states["tray"]["wakeups_per_s"] = wakeups;
        states["tray"]["cpu_percent"] = cpu;
    }
    nlohmann::json settings;
    settings["cold_ms"] = opened(
        "settings", [&] { (void)settings::schedule_open_settings_window(app, std::nullopt); });
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    hide("settings");
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    settings["warm_ms"] = opened("settings", [&] {
        (void)settings::schedule_open_settings_window(app, settings::SettingsTab::Permissions);
    });
    std::this_thread::sleep_for(200ms);
    hide("settings");
    settings.update(memory_now("settings"));
    states["settings"] = settings;
    nlohmann::json dictation;
    dictation["cold_ms"] =
        opened("status-hud", [&] { status_hud::show(app, status_hud::HudPhase::Listening); });
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    status_hud::hide(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    dictation["warm_ms"] =
        opened("status-hud", [&] { status_hud::show(app, status_hud::HudPhase::Listening); });
    std::this_thread::sleep_for(200ms);
    status_hud::hide(app);
    dictation.update(memory_now("dictation"));
    states["dictation"] = dictation;
    // Long after the dictation, as the status window's page is let go after a while.
    if (const char* later = std::getenv("VORMEL_BENCH_LATER_MS"); later != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(later)));
        states["later"] = memory_now("later");
    }
    line["states"] = states;
    finish(line);
}

// The application's own dispatcher, with the first reply timed on its way to the page.
vormel::framework::CommandHandler timed(vormel::framework::CommandHandler inner) {
    return [inner = std::move(inner)](vormel::framework::Invoke&& call) {
        const auto original = call.reply;
        const std::string command = call.command;
        call.reply = vormel::framework::InvokeReply(
            call.command, [original, command](vormel::framework::InvokeResult result) {
                if (result.ok)
                    original.resolve(std::move(result.value));
                else
                    original.reject(result.value.is_string() ? result.value.get<std::string>()
                                                             : result.value.dump());
                std::lock_guard lock(g_seen.mutex);
                if (g_seen.answered == 0) {
                    g_seen.answered = now_ns();
                    g_seen.command = command;
                    g_seen.changed.notify_all();
                }
            });
        return inner(std::move(call));
    };
}

void on_run_event(vormel::framework::App app, vormel::framework::RunEvent& event) {
    using Kind = vormel::framework::RunEvent::Kind;
    if (event.kind == Kind::WindowPainted) {
        std::lock_guard lock(g_seen.mutex);
        g_seen.painted[event.label] = now_ns();
        g_seen.changed.notify_all();
    }
    if (event.kind == Kind::Ready)
        std::thread(drive, app).detach();
    vormel::app_shell::handle_run_event(app, event);
}

}  // namespace

int main(int argc, char** argv) {
    g_entered = now_ns();  // after loading the program and its libraries
    if (argc < 3) {
        std::fprintf(stderr, "usage: vormel_probe SPAWN_NS SETTLE_MS [states]\n");
        return 2;
    }
    g_spawned = std::atoll(argv[1]);
    g_settle_ms = static_cast<unsigned>(std::atoi(argv[2]));
    g_states = argc > 3 && std::string_view(argv[3]) == "states";
    std::signal(SIGPIPE, SIG_IGN);
    using namespace vormel;
    // The program's own start-up order: the display first, then the one-instance claim.
    auto backend = framework::gtk::create_backend();
    if (!backend) {
        std::fprintf(stderr, "vormel_probe: %s\n", backend.error().c_str());
        return 1;
    }
    if (framework::gtk::claim_single_instance(
            std::string(app_context::kIdentifier),
            vormel_lib::instance_lock_path().value_or(std::filesystem::path())) !=
        framework::gtk::InstanceClaim::Claimed) {
        std::fprintf(stderr, "vormel_probe: another instance is running\n");
        return 1;
    }
    auto app = vormel_lib::builder(std::move(*backend), assets::asset_table());
    app.invoke_handler(timed(
        commands::invoke_handler({.permissions = platform::permissions::linux_permissions()})));
    return app.run(&on_run_event);
}
