// Under the private desktop: the dictation shortcut on real X11 grabs, keys pressed by another X
// client, the engine's toggle scripted.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/typing/typing.h"
#include "framework/fixture.h"
#include "framework/global_shortcut/x_keys.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut.h"
#include "support/temp_dir.h"
#include "tests_shortcut_engine_double.h"

namespace {

using namespace std::chrono_literals;
namespace gs = vormel::framework::global_shortcut;
using vormel::engine::test_double::toggles;
using vormel::framework::test_support::HeadlessApp;
using vormel::shortcut::ActiveShortcut;
using vormel::test_support::XKeys;

class ShortcutDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keys.connected());
        toggles = 0;
        vormel::engine::test_double::toggle_error.clear();
        headless.app.manage<gs::GlobalShortcut>(headless.app);
    }
    void TearDown() override {
        // The service lives in the application's registry until a run ends, which a test app
        // never has: its grab goes here, so that the next test can have the keys.
        if (auto active_shortcut = headless.app.try_state<ActiveShortcut>())
            if (auto text = **active_shortcut->text.lock())
                (void)headless.app.state<gs::GlobalShortcut>()->unregister(*gs::parse(*text));
    }

    // Settings with `accelerator` stored (none: the key is null), then the shortcut's setup.
    void setup_with(std::optional<std::string> accelerator) {
        const auto path = dir / "settings.json";
        nlohmann::json doc = {{"schemaVersion", 1},
                              {"dictation", {{"shortcut", {{"accelerator", nullptr}}}}}};
        if (accelerator)
            doc["dictation"]["shortcut"]["accelerator"] = *accelerator;
        std::ofstream(path) << doc.dump();
        auto state = vormel::settings::SettingsState::load(path);
        ASSERT_EQ(state.snapshot().dictation.shortcut.accelerator, accelerator);
        headless.app.manage<vormel::settings::SettingsState>(std::move(state));
        ::testing::internal::CaptureStderr();
        vormel::shortcut::setup(headless.app);
        errors = ::testing::internal::GetCapturedStderr();
    }

    std::optional<std::string> active() {
        return **headless.app.state<ActiveShortcut>()->text.lock();
    }

    // Pumps the main thread until `count` toggles happened, then a little longer so that an extra
    // one would show; returns the count.
    int toggles_after(int count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (toggles < count && std::chrono::steady_clock::now() < end) {
            headless.backend->run_pending();
            std::this_thread::sleep_for(5ms);
        }
        const auto settle = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < settle) {
            headless.backend->run_pending();
            std::this_thread::sleep_for(5ms);
        }
        return toggles;
    }

    const vormel::testing::TempDir dir{"vormel-shortcut"};
    HeadlessApp headless;
    XKeys keys;
    std::string errors;
};

TEST_F(ShortcutDesktop, NoStoredAcceleratorRegistersAltSpaceAndAPressTogglesOnce) {
    setup_with(std::nullopt);
    EXPECT_EQ(active(), "Alt+Space");
    EXPECT_EQ(errors, "");
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);  // the release toggles nothing
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(2), 2);
}

TEST_F(ShortcutDesktop, AFailingToggleIsIgnored) {
    setup_with(std::nullopt);
    vormel::engine::test_double::toggle_error = "Microphone permission was denied";
    ::testing::internal::CaptureStderr();
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(ShortcutDesktop, ABadStoredAcceleratorFallsBackToAltSpace) {
    setup_with("");
    EXPECT_EQ(errors,
              "shortcut: failed to register '': invalid shortcut '': the shortcut is empty\n");
    EXPECT_EQ(active(), "Alt+Space");
    EXPECT_EQ(headless.app.state<vormel::settings::SettingsState>()
                  ->snapshot()
                  .dictation.shortcut.accelerator,
              "");  // the settings keep what was stored
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);
}

TEST_F(ShortcutDesktop, AStoredKeyWithoutCtrlAltOrSuperFallsBackToAltSpace) {
    setup_with("Shift+E");
    EXPECT_EQ(errors,
              "shortcut: failed to register 'Shift+E': invalid shortcut 'Shift+E': Ctrl, Alt or "
              "Super must come with 'E': alone or with Shift only, the key could no longer be "
              "typed anywhere (only F1 to F24 may go without)\n");
    EXPECT_EQ(active(), "Alt+Space");
    keys.press({"shift", "e"});
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);
}

TEST_F(ShortcutDesktop, WhenTheDefaultIsTakenToo_BothLinesAndNoShortcut) {
    XKeys other;
    ASSERT_TRUE(other.grab({"ctrl", "alt"}, "d"));
    ASSERT_TRUE(other.grab({"alt"}, "space"));
    setup_with("Ctrl+Alt+D");
    EXPECT_EQ(errors,
              "shortcut: failed to register 'Ctrl+Alt+D': Ctrl+Alt+D is already taken by another "
              "application\n"
              "shortcut: default 'Alt+Space' also failed to register\n");
    EXPECT_EQ(active(), std::nullopt);

    // After both failed, a change registers the new one and unregisters nothing.
    EXPECT_TRUE(vormel::shortcut::set_shortcut(headless.app, *headless.app.state<ActiveShortcut>(),
                                               "Ctrl+Alt+E"));
    EXPECT_EQ(active(), "Ctrl+Alt+E");
    keys.press({"ctrl", "alt", "e"});
    EXPECT_EQ(toggles_after(1), 1);
}

TEST_F(ShortcutDesktop, TheDefaultTakenIsNotTriedTwice) {
    XKeys other;
    ASSERT_TRUE(other.grab({"alt"}, "space"));
    setup_with(std::nullopt);
    EXPECT_EQ(errors,
              "shortcut: failed to register 'Alt+Space': Alt+Space is already taken by another "
              "application\n");
    EXPECT_EQ(active(), std::nullopt);
}

TEST_F(ShortcutDesktop, SetShortcutAnswersAndKeepsTheOldOneOnFailure) {
    setup_with(std::nullopt);
    auto& active_shortcut = *headless.app.state<ActiveShortcut>();
    XKeys other;
    ASSERT_TRUE(other.grab({"ctrl", "alt"}, "d"));
    struct Case {
        std::string accelerator;
        std::string error;  // empty: success
    };
    const std::vector<Case> cases = {
        {"Alt+Space", ""},  // held already: nothing to do
        {"Alt+", "invalid shortcut 'Alt+': a key is missing after the last '+'"},
        {"Alt+Alt+Space", "invalid shortcut 'Alt+Alt+Space': 'Alt' names a modifier given already"},
        {"e",
         "invalid shortcut 'e': Ctrl, Alt or Super must come with 'e': alone or with Shift only, "
         "the key could no longer be typed anywhere (only F1 to F24 may go without)"},
        {"Shift+Space",
         "invalid shortcut 'Shift+Space': Ctrl, Alt or Super must come with 'Space': alone or "
         "with Shift only, the key could no longer be typed anywhere (only F1 to F24 may go "
         "without)"},
        {"Ctrl+Alt+D",
         "shortcut conflict: could not register 'Ctrl+Alt+D': Ctrl+Alt+D is already taken by "
         "another application"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerator);
        auto done = vormel::shortcut::set_shortcut(headless.app, active_shortcut, c.accelerator);
        if (c.error.empty())
            EXPECT_TRUE(done);
        else
            EXPECT_EQ(done ? std::string() : done.error(), c.error);
        EXPECT_EQ(active(), "Alt+Space");
    }
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);
}

// Another spelling of the keys held is those keys: no conflict with itself, the grab stays, and
// the text held is the one given last (the settings hold that one too).
TEST_F(ShortcutDesktop, SetShortcutWithAnotherSpellingOfTheHeldKeysKeepsTheGrab) {
    setup_with(std::nullopt);
    auto& active_shortcut = *headless.app.state<ActiveShortcut>();
    for (const std::string spelling : {"alt+space", " alt + space ", "Option+SPACE"}) {
        SCOPED_TRACE(spelling);
        auto done = vormel::shortcut::set_shortcut(headless.app, active_shortcut, spelling);
        EXPECT_TRUE(done) << (done ? std::string() : done.error());
        EXPECT_EQ(active(), spelling);
    }
    keys.press({"alt", "space"});
    EXPECT_EQ(toggles_after(1), 1);

    // And a change away from it releases the grab it began with.
    ASSERT_TRUE(vormel::shortcut::set_shortcut(headless.app, active_shortcut, "Ctrl+Alt+E"));
    XKeys other;
    EXPECT_TRUE(other.grab({"alt"}, "space"));
}

TEST_F(ShortcutDesktop, SetShortcutFromAnotherThreadReplacesTheGrab) {
    setup_with(std::nullopt);
    auto& active_shortcut = *headless.app.state<ActiveShortcut>();
    std::optional<std::expected<void, std::string>> done;
    std::atomic<bool> finished{false};
    std::thread changer([&] {
        done = vormel::shortcut::set_shortcut(headless.app, active_shortcut, "Ctrl+Shift+9");
        finished = true;
    });
    // Not through active(): the change holds its lock while it waits for this thread.
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!finished && std::chrono::steady_clock::now() < end) {
        headless.backend->run_pending();  // the registration runs here, on the main thread
        std::this_thread::sleep_for(5ms);
    }
    changer.join();
    ASSERT_TRUE(done && *done);
    EXPECT_EQ(active(), "Ctrl+Shift+9");

    keys.press({"alt", "space"});  // the old one is gone
    EXPECT_EQ(toggles_after(0), 0);
    keys.press({"ctrl", "shift", "9"});
    EXPECT_EQ(toggles_after(1), 1);
    XKeys other;  // and its grab released for real
    EXPECT_TRUE(other.grab({"alt"}, "space"));
}

// Our own typing never reaches our own shortcut, whatever the user asked for: the text arrives
// whole and nothing toggles, also while the user still holds the shortcut's Alt.
TEST_F(ShortcutDesktop, TextFromTheRealTyperArrivesWholeAndTogglesNothing) {
    setup_with(std::nullopt);
    auto& active_shortcut = *headless.app.state<ActiveShortcut>();
    vormel::test_support::TextWindow window;
    ASSERT_NE(window.xid(), 0u) << "the text window did not start";
    keys.focus(window.xid());
    const auto typer = vormel::platform::keyboard::linux_keyboard();
    const std::string text = "here we are: Here We Are, 7 - E";
    struct Case {
        std::string accelerator;  // asked for; refused or not
        std::string held;         // a key the user still holds while the text is typed
    };
    const std::vector<Case> cases = {
        {"e", ""},       {"Shift+E", ""},        {"Space", ""},        {"Shift+H", ""},
        {"7", ""},       {"Minus", ""},          {"Alt+Space", "alt"}, {"Ctrl+Alt+E", "alt"},
        {"Super+W", ""}, {"Alt+Shift+E", "alt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accelerator);
        (void)vormel::shortcut::set_shortcut(headless.app, active_shortcut, c.accelerator);
        ASSERT_TRUE(window.clear());
        if (!c.held.empty())
            keys.down(c.held);
        vormel::engine::typing::insert_unicode(*typer, text);
        if (!c.held.empty())
            keys.up(c.held);
        EXPECT_EQ(window.wait_for_text(text, 10s), text);
        EXPECT_EQ(toggles_after(0), 0);
        toggles = 0;
    }
}

}  // namespace
