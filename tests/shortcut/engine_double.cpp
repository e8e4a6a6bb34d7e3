// The engine's toggle as the shortcut calls it, scripted: counts the calls and answers what the
// test set.
#include "tests_shortcut_engine_double.h"

namespace vormel::engine {

std::expected<void, std::string> toggle_dictation(const framework::App&) {
    ++test_double::toggles;
    if (test_double::toggle_error.empty())
        return {};
    return std::unexpected(test_double::toggle_error);
}

// Counted at once, on the caller's thread: the test pumps the main thread for it.
void toggle_dictation_task(const framework::App& app) {
    (void)toggle_dictation(app);
}

}  // namespace vormel::engine
