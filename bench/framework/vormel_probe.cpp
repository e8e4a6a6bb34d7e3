// One start of the real program (the same start as vormel's main: single-instance claim, the
// GTK backend, the application with its plugins, setup hook, command table and the embedded web
// UI), timed from the driver's spawn (argv[1], CLOCK_MONOTONIC ns) to the first command a page
// sends being answered. argv[2] ms after that answer, the memory of the process tree is read;
// one JSON line is printed and the process ends.
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "app/commands.h"
#include "app/lib.h"
#include "app_context/app_context.h"
#include "app_shell/app_shell.h"
#include "assets/assets.h"
#include "framework/gtk/gtk_backend.h"
#include "platform/permissions/permissions.h"
#include "tree_memory.h"

namespace {

long long now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}

long long g_spawned = 0;
long long g_entered = 0;
unsigned g_settle_ms = 0;
std::atomic<bool> g_answered{false};

void report(long long answered_at, std::string command) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_settle_ms));
    const auto memory = vormel::bench::tree_memory(getpid());
    const auto libraries = vormel::bench::mapped_libraries();
    using vormel::bench::has_library;
    std::printf(
        "{\"ms\":%.3f,\"main_ms\":%.3f,\"command\":\"%s\",\"pss_kib\":%ld,"
        "\"uss_kib\":%ld,\"anon_kib\":%ld,\"web_pss_kib\":%ld,\"processes\":%d,\"libraries\":%zu,"
        "\"sherpa\":%s,\"curl\":%s}\n",
        static_cast<double>(answered_at - g_spawned) / 1e6,
        static_cast<double>(g_entered - g_spawned) / 1e6, command.c_str(), memory.pss_kib,
        memory.uss_kib, memory.anon_kib, memory.web_pss_kib, memory.processes, libraries.size(),
        has_library(libraries, "libsherpa") ? "true" : "false",
        has_library(libraries, "libcurl") ? "true" : "false");
    std::fflush(stdout);
    std::_Exit(0);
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
                if (!g_answered.exchange(true))
                    std::thread(report, now_ns(), command).detach();
            });
        return inner(std::move(call));
    };
}

}  // namespace

int main(int argc, char** argv) {
    g_entered = now_ns();  // after loading the program and its libraries
    if (argc < 3) {
        std::fprintf(stderr, "usage: vormel_probe SPAWN_NS SETTLE_MS\n");
        return 2;
    }
    g_spawned = std::atoll(argv[1]);
    g_settle_ms = static_cast<unsigned>(std::atoi(argv[2]));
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
    return app.run(&app_shell::handle_run_event);
}
