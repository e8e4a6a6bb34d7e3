// Under the private desktop (Xvfb, no window manager): real key grabs on the root window, keys
// pressed through XTest by another X client, events pumped on the headless main thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "framework/fixture.h"
#include "framework/global_shortcut/global_shortcut.h"
#include "framework/global_shortcut/x_keys.h"

namespace {

using namespace std::chrono_literals;
using namespace vormel::framework::global_shortcut;
using vormel::framework::App;
using vormel::framework::test_support::HeadlessApp;
using vormel::test_support::XKeys;

struct Seen {
    std::uint64_t id;
    ShortcutState state;
    bool on_main_thread;
    bool operator==(const Seen&) const = default;
};

class GlobalShortcutDesktop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(keys.connected());
        shortcuts = std::make_unique<GlobalShortcut>(headless.app);
    }
    void TearDown() override {
        shortcuts.reset();
        XKeys::set_layout("us");
    }

    Hotkey hotkey(const char* text) { return *parse(text); }
    Handler recorder() {
        return [this](App app, const Hotkey&, const ShortcutEvent& event) {
            seen.push_back({event.id, event.state, app.is_main_thread()});
        };
    }
    // Pumps the main thread until `count` events are seen or the deadline passes.
    void pump_until(std::size_t count, std::chrono::milliseconds deadline = 10s) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (seen.size() < count && std::chrono::steady_clock::now() < end) {
            headless.backend->run_pending();
            std::this_thread::sleep_for(5ms);
        }
    }
    // Pumps for a while so that a wrong extra event would have arrived.
    void pump_for(std::chrono::milliseconds span) { pump_until(SIZE_MAX, span); }

    std::vector<Seen> pressed_and_released(const Hotkey& key) {
        return {{key.id(), ShortcutState::Pressed, true},
                {key.id(), ShortcutState::Released, true}};
    }

    HeadlessApp headless;
    XKeys keys;
    std::unique_ptr<GlobalShortcut> shortcuts;
    std::vector<Seen> seen;
};

TEST_F(GlobalShortcutDesktop, APressReachesTheHandlerOnceAndItsReleaseOnce) {
    const Hotkey alt_space = hotkey("Alt+Space");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_space, recorder()));
    keys.press({"alt", "space"});
    pump_until(2);
    pump_for(300ms);
    EXPECT_EQ(seen, pressed_and_released(alt_space));
}

TEST_F(GlobalShortcutDesktop, WorksWithNumLockAndCapsLockOn) {
    const Hotkey alt_space = hotkey("Alt+Space");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_space, recorder()));
    struct Case {
        bool num_lock, caps_lock;
    };
    for (const auto& c : {Case{true, false}, Case{true, true}, Case{false, true}}) {
        SCOPED_TRACE(::testing::Message()
                     << "Num Lock " << c.num_lock << ", Caps Lock " << c.caps_lock);
        keys.num_lock(c.num_lock);
        keys.caps_lock(c.caps_lock);
        seen.clear();
        keys.press({"alt", "space"});
        pump_until(2);
        EXPECT_EQ(seen, pressed_and_released(alt_space));
    }
    keys.num_lock(false);
    keys.caps_lock(false);
}

TEST_F(GlobalShortcutDesktop, OtherModifiersDoNotTrigger) {
    const Hotkey alt_space = hotkey("Alt+Space");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_space, recorder()));
    keys.press({"ctrl", "alt", "space"});
    keys.press({"space"});
    pump_for(500ms);
    EXPECT_TRUE(seen.empty());
}

TEST_F(GlobalShortcutDesktop, AKeyAnotherClientHoldsIsRefusedAndTheOldOneKeepsWorking) {
    const Hotkey alt_space = hotkey("Alt+Space");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_space, recorder()));
    XKeys other;
    ASSERT_TRUE(other.grab({"ctrl", "alt"}, "d"));

    auto refused = shortcuts->register_hotkey(hotkey("Ctrl+Alt+D"), recorder());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Ctrl+Alt+D is already taken by another application");
    EXPECT_FALSE(shortcuts->is_registered(hotkey("Ctrl+Alt+D")));

    keys.press({"alt", "space"});
    pump_until(2);
    EXPECT_EQ(seen, pressed_and_released(alt_space));

    // Nothing of the refused grab stayed behind: once the other client lets go, it can be had.
    other.ungrab_all();
    EXPECT_TRUE(shortcuts->register_hotkey(hotkey("Ctrl+Alt+D"), recorder()));
}

TEST_F(GlobalShortcutDesktop, TheSameHotkeyTwiceIsRefused) {
    ASSERT_TRUE(shortcuts->register_hotkey(hotkey("Alt+Space"), recorder()));
    auto again = shortcuts->register_hotkey(hotkey("alt+space"), recorder());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Alt+Space is already registered");
}

TEST_F(GlobalShortcutDesktop, UnregisterReleasesTheGrab) {
    const Hotkey alt_space = hotkey("Alt+Space");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_space, recorder()));
    ASSERT_TRUE(shortcuts->unregister(alt_space));
    EXPECT_FALSE(shortcuts->unregister(alt_space));
    keys.press({"alt", "space"});
    pump_for(500ms);
    EXPECT_TRUE(seen.empty());
    // Released for real: another client can take it now.
    XKeys other;
    EXPECT_TRUE(other.grab({"alt"}, "space"));
}

TEST_F(GlobalShortcutDesktop, AKeymapChangeGrabsTheKeyAtItsNewPlace) {
    // On the French layout the letter Q sits where the US layout has A.
    const Hotkey alt_q = hotkey("Alt+Q");
    ASSERT_TRUE(shortcuts->register_hotkey(alt_q, recorder()));
    ASSERT_TRUE(XKeys::set_layout("fr"));
    XKeys after;  // a fresh connection sees the new layout
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (seen.empty() && std::chrono::steady_clock::now() < end) {
        after.press({"alt", "q"});
        pump_until(1, 200ms);
    }
    ASSERT_FALSE(seen.empty()) << "Alt+Q at its French place never arrived";
    pump_until(2);
    seen.clear();
    // The old place (now A) no longer triggers.
    after.press({"alt", "a"});
    pump_for(500ms);
    EXPECT_TRUE(seen.empty());
}

// The keys that made a hotkey (a shortcut recorded from them) are still down when it is grabbed.
// Let go soon, their release goes to the focused window and never comes here; held past the
// server's repeat delay (660 ms here), the repeats and the release come through the new grab.
// Neither is a press of it; the next press is.
TEST_F(GlobalShortcutDesktop, KeysDownWhenTheHotkeyIsGrabbedDoNotTriggerItUntilLetGo) {
    const Hotkey ctrl_alt_v = hotkey("Ctrl+Alt+V");
    for (auto hold : {150ms, 900ms}) {
        SCOPED_TRACE(::testing::Message() << "held " << hold.count() << " ms");
        seen.clear();
        keys.down("ctrl");
        keys.down("alt");
        keys.down("v");
        ASSERT_TRUE(shortcuts->register_hotkey(ctrl_alt_v, recorder()));
        std::this_thread::sleep_for(hold);
        keys.up("v");
        keys.up("alt");
        keys.up("ctrl");
        pump_for(300ms);
        EXPECT_TRUE(seen.empty());
        // A release we never saw is read from the keymap a moment later: a press at once after
        // it may still count as held, as the first one before does.
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (seen.empty() && std::chrono::steady_clock::now() < end) {
            keys.press({"ctrl", "alt", "v"});
            pump_until(1, 200ms);
        }
        pump_until(2);
        EXPECT_EQ(seen, pressed_and_released(ctrl_alt_v));
        ASSERT_TRUE(shortcuts->unregister(ctrl_alt_v));
    }
}

}  // namespace
