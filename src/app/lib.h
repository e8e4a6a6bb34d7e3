// Start-up: the application assembled from its plugins, setup hook, command dispatcher and
// context, and the setup hook that registers the shared state in its fixed order.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app_context/app_context.h"
#include "framework/backend.h"
#include "framework/builder.h"

// Start-up only: assembling and running the application. Everything it wires lives in vormel::.
namespace vormel_lib {

// Builds `build()` on a thread of its own with an 8 MiB stack and joins it. When that thread
// cannot be started or `build` throws, one line goes to standard error and the process exits
// with status 101.
vormel::app_context::AppContext build_context_on_thread(
    const std::function<vormel::app_context::AppContext()>& build);

// The application on `backend`, ready to run: the plugins in their order, the setup hook, the
// command dispatcher and the context (built on its own thread) with `assets` in it.
vormel::framework::Builder builder(std::shared_ptr<vormel::framework::Backend> backend,
                                   vormel::framework::AssetTable assets);

// The lock file beside the settings that the one running Vormel holds, its folder created.
// Error: the settings folder cannot be named or created.
std::expected<std::filesystem::path, std::string> instance_lock_path();

// Builds and runs the application; the process ends when the event loop does. `after_setup`, when
// given, runs right after a setup hook that succeeded.
[[noreturn]] void run(std::shared_ptr<vormel::framework::Backend> backend,
                      vormel::framework::AssetTable assets,
                      std::function<void(vormel::framework::App)> after_setup = {});

// What other programs may ask of the running instance (a key binding of the desktop runs
// `gapplication action <application id> toggle-dictation`), by name: "toggle-dictation" does
// what a press of the shortcut does, "start-dictation" starts only from idle and "stop-dictation"
// stops only a running dictation; otherwise they do nothing. Main thread.
using DictationAction = std::pair<std::string, std::function<void(vormel::framework::App)>>;
std::vector<DictationAction> dictation_actions();

// Runs once on the main thread when the loop is ready, after the main window exists. Fails only
// when the settings directory cannot be named or created, before anything is registered.
std::expected<void, std::string> setup_hook(vormel::framework::App app);

}  // namespace vormel_lib

namespace vormel {
// The process entry's body: runs the application on the desktop; never returns.
[[noreturn]] void main();
}  // namespace vormel
