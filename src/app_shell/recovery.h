// Taking the user to what fixes a refused dictation start: the permissions tab of the settings
// window, or the model step of the setup assistant in the main window.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vormel::app_shell {

enum class StartRecovery { OpenPermissions, OpenModelStep, NoRecovery };

inline constexpr int kShortcutSetupStep = 5;
inline constexpr int kModelSetupStep = 7;
inline constexpr std::string_view kOpenStepEvent = "setup://open-step";

// By the whole error text, byte for byte.
StartRecovery recovery_for_start_error(std::string_view error);
std::expected<void, std::string> apply_start_recovery(const framework::App& app,
                                                      StartRecovery recovery);
// Any thread: hands the main window's setup `step` (the model step unless told) to the main
// thread (run at once there). Succeeds once handed over; what happens there is only logged.
std::expected<void, std::string> open_main_setup_step(const framework::App& app,
                                                      int step = kModelSetupStep);
// Main thread: "setup://open-step" with the step to every window, then shows, unminimizes and
// focuses the main window.
void open_setup_step_on_main_thread(const framework::App& app, int step);

}  // namespace vormel::app_shell
