// The program as it starts on a desktop, with the engine's dictation scripted: a start reports
// "recording"; a stop reports "transcribing" and stays there until the file "finish-decoding"
// appears in $VORMEL_WORLD, then reports "done". A start while transcribing is refused.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "app/lib.h"
#include "app_context/app_context.h"
#include "app_shell/app_shell.h"
#include "assets/assets.h"
#include "common/log.h"
#include "engine/engine.h"
#include "framework/gtk/gtk_backend.h"
#include "runtime/runtime.h"
#include "shell_calls/shell_calls.h"

namespace {

using vormel::framework::App;
using namespace std::chrono_literals;

std::expected<void, std::string> scripted_toggle(const App& app) {
    auto phase = app.state<vormel::engine::EngineState>()->phase;
    auto& shell = vormel::shell_calls::shell_of(app);
    using vormel::engine::EnginePhase;
    switch (phase->load()) {
        case EnginePhase::Idle:
            (void)phase->move(EnginePhase::Idle, EnginePhase::Recording);
            shell.on_engine_phase(app, "recording");
            return {};
        case EnginePhase::Transcribing:
            return std::unexpected(std::string("dictation is transcribing"));
        case EnginePhase::Recording:
        case EnginePhase::Processing:
            break;
    }
    (void)phase->move(phase->load(), EnginePhase::Transcribing);
    shell.on_engine_phase(app, "transcribing");
    std::thread([app, phase] {
        const char* world = std::getenv("VORMEL_WORLD");
        const auto finish =
            std::filesystem::path(world != nullptr ? world : "/tmp") / "finish-decoding";
        while (!std::filesystem::exists(finish))
            std::this_thread::sleep_for(20ms);
        std::filesystem::remove(finish);
        phase->reset();
        vormel::shell_calls::shell_of(app).on_engine_phase(app, "done");
    }).detach();
    return {};
}

}  // namespace

int main() {
    std::signal(SIGPIPE, SIG_IGN);
    auto backend = vormel::framework::gtk::create_backend();
    if (!backend) {
        vormel::log("vormel: cannot start the desktop: {}", backend.error());
        return 1;
    }
    using vormel::framework::gtk::InstanceClaim;
    switch (vormel::framework::gtk::claim_single_instance(
        std::string(vormel::app_context::kIdentifier),
        vormel_lib::instance_lock_path().value_or(std::filesystem::path()))) {
        case InstanceClaim::Claimed:
            break;
        case InstanceClaim::HandedOver:
            return 0;
        case InstanceClaim::NoAnswer:
        case InstanceClaim::LockHeld:
        case InstanceClaim::LockUnusable:
            return 1;
    }
    auto builder = vormel_lib::builder(std::move(*backend), vormel::assets::asset_table());
    builder.setup([](App app) {
        app.manage<vormel::engine::EngineState>(vormel::engine::EngineServices{});
        app.manage<vormel::app_shell::MenuToggle>(vormel::app_shell::MenuToggle{&scripted_toggle});
        return vormel_lib::setup_hook(app);
    });
    vormel::runtime::end_process(builder.run(&vormel::app_shell::handle_run_event));
}
