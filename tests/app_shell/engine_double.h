// A scripted stand-in for the engine's toggle, for tests that run the shell without
// the real engine.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "framework/app.h"

namespace vormel::engine::scripted {

using Toggle = std::function<std::expected<void, std::string>(const framework::App&)>;

// What the next toggle() calls do; unset, they fail with "no scripted toggle".
void script_toggle(Toggle toggle);
// The scripted toggle, as the tray menu calls it (register it as app_shell::MenuToggle).
std::expected<void, std::string> toggle(const framework::App& app);
// How many times toggle() has been called.
int toggle_calls();

}  // namespace vormel::engine::scripted
