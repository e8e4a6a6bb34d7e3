// A scripted stand-in for the engine's dictation calls, for tests that run the shell without
// the real engine.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "framework/app.h"

namespace vormel::engine::scripted {

using Toggle = std::function<std::expected<void, std::string>(const framework::App&)>;

// What the next toggle_dictation calls do; unset, they fail with "no scripted toggle".
void script_toggle(Toggle toggle);
// How many times toggle_dictation has been called.
int toggle_calls();

}  // namespace vormel::engine::scripted
