// Under the private desktop: text typed through XTest arrives exactly in a GTK text field of
// another process, under several keyboard layouts, and the keymap is left as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/keyboard/keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using vormel::engine::keyboard::insert_unicode;
using vormel::platform::keyboard::linux_keyboard;
using vormel::test_support::TextWindow;

// The test's own X connection: focus, the keymap as the server has it, keys held down.
class X {
  public:
    X() : display_(XOpenDisplay(nullptr)) {}
    ~X() {
        if (display_)
            XCloseDisplay(display_);
    }
    Display* get() const { return display_; }

    void focus(unsigned long window) {
        XSetInputFocus(display_, window, RevertToParent, CurrentTime);
        XSync(display_, False);
    }

    // Every keycode's symbols, the modifier map and the locked modifiers and group.
    struct Keymap {
        std::vector<KeySym> syms;
        std::vector<KeyCode> modifiers;
        unsigned locked_mods = 0;
        int group = 0;
        bool operator==(const Keymap&) const = default;
    };
    Keymap keymap() const {
        Keymap map;
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(display_, &min, &max);
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
        map.syms.assign(syms, syms + (max - min + 1) * per);
        XFree(syms);
        XModifierKeymap* mods = XGetModifierMapping(display_);
        map.modifiers.assign(mods->modifiermap, mods->modifiermap + 8 * mods->max_keypermod);
        XFreeModifiermap(mods);
        XkbStateRec state{};
        XkbGetState(display_, XkbUseCoreKbd, &state);
        map.locked_mods = state.locked_mods;
        map.group = state.group;
        return map;
    }
    // The keymap once it equals `expected` (borrowed keys go back after a pause), or as it is
    // when the deadline passes.
    Keymap wait_for_keymap(const Keymap& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        Keymap now = keymap();
        while (!(now == expected) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = keymap();
        }
        return now;
    }

    KeyCode keycode(KeySym sym) const { return XKeysymToKeycode(display_, sym); }
    void key(KeyCode keycode, bool down) {
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    bool is_down(KeyCode keycode) const {
        char keys[32];
        XQueryKeymap(display_, keys);
        return (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
    }
    void lock_mods(unsigned mods) {
        XkbLockModifiers(display_, XkbUseCoreKbd, 0xFF, mods);
        XSync(display_, False);
    }

  private:
    Display* display_;
};

std::string long_text() {
    const std::string piece = "Der Fuchs – Ωμέγα, Ёж: 日本語 😀 ÜÉÑ! ";
    std::string out;
    std::size_t characters = 0;
    while (characters < 500) {
        for (unsigned char c : piece) {
            if (characters == 500 && (c & 0xC0) != 0x80)
                break;
            out += static_cast<char>(c);
            if ((c & 0xC0) != 0x80)
                ++characters;
        }
    }
    return out;
}

class LinuxKeyboardDesktop : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        ASSERT_NE(x_.get(), nullptr);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + GetParam()).c_str()), 0);
        ASSERT_NE(window_.xid(), 0u) << "the text window did not start";
        x_.focus(window_.xid());
    }
    void TearDown() override { std::system("setxkbmap us"); }

    X x_;
    TextWindow window_;
};

TEST_P(LinuxKeyboardDesktop, TypesEveryTextExactlyAndLeavesTheKeymapAsItWas) {
    const std::vector<std::string> texts = {
        "Hello, world 42",
        "ÜÉÑ äöü ß",
        "Καλημέρα κόσμε",
        "Привет, мир",
        "你好世界，日本語",
        "ok 😀 🎉 👍🏽",
        "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~ € £ § ° µ",
        long_text(),
    };
    auto keyboard = linux_keyboard();
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(window_.clear());
        const auto before = x_.keymap();
        insert_unicode(*keyboard, text);
        EXPECT_EQ(window_.wait_for_text(text), text);
        EXPECT_TRUE(x_.wait_for_keymap(before) == before) << "the keymap was not given back";
    }
}

TEST_P(LinuxKeyboardDesktop, HeldAltAndCapsLockDoNotChangeTheTextAndAreRestored) {
    const KeyCode alt = x_.keycode(XK_Alt_L);
    ASSERT_NE(alt, 0);
    x_.lock_mods(LockMask);
    x_.key(alt, true);
    const auto before = x_.keymap();

    const std::string text = "abc Déjà vu ÄÖ 42 @{}";
    insert_unicode(*linux_keyboard(), text);

    EXPECT_TRUE(x_.is_down(alt)) << "the held Alt was not pressed again";
    EXPECT_TRUE(x_.wait_for_keymap(before) == before) << "the keymap or the Caps Lock changed";
    x_.key(alt, false);
    x_.lock_mods(0);
    EXPECT_EQ(window_.wait_for_text(text), text);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinuxKeyboardDesktop, ::testing::Values("us", "de", "fr"),
                         [](const auto& layout) { return std::string(layout.param); });

}  // namespace
