// Test support: the program ended from its main window's title-bar menu, as a user without a tray
// ends it.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/gtk/x_display.h"
#include "support/child_process.h"

namespace vormel::testing {

// Runs xdotool with `arguments`; true when it ends with 0 within ten seconds.
inline bool xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/xdotool");
    Child tool(std::move(arguments), "/dev/null");
    const auto status = tool.wait(std::chrono::seconds(10));
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// Activates `main`, opens its menu with F10 and takes the last item, Quit; passes when `program`
// then exits with 0 within 30 seconds.
inline ::testing::AssertionResult quit_through_window_menu(
    const framework::test_support::XDisplay& x, framework::test_support::XWindowId main,
    Child& program) {
    using namespace std::chrono_literals;
    if (!xdotool({"windowactivate", "--sync", std::to_string(main)}))
        return ::testing::AssertionFailure() << "the main window cannot be activated";
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (x.facts(main).wm_state != 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    if (x.facts(main).wm_state != 1)
        return ::testing::AssertionFailure() << "the main window is not shown";
    std::this_thread::sleep_for(300ms);
    // The menu opens on its first item; Quit is the last.
    if (!xdotool({"key", "F10"}))
        return ::testing::AssertionFailure() << "F10 cannot be pressed";
    std::this_thread::sleep_for(300ms);
    if (!xdotool({"key", "Up", "Return"}))
        return ::testing::AssertionFailure() << "the menu's last item cannot be taken";
    const auto status = program.wait(30s);
    if (!status)
        return ::testing::AssertionFailure() << "still running after Quit\n" << program.log();
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0)
        return ::testing::AssertionFailure() << "ended with status " << *status << " after Quit\n"
                                             << program.log();
    return ::testing::AssertionSuccess();
}

}  // namespace vormel::testing
