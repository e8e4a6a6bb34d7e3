// Under the private desktop: text typed through XTest arrives exactly in a GTK text field of
// another process, under several keyboard layouts, and the keymap is left as it was. XTest on the
// test's own connection plays the user's hands: a shortcut still held when the text goes out, Alt
// held through the typing or let go in the middle of it; afterwards no key is down that the user
// does not hold.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using vormel::engine::typing::insert_unicode;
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
    // Every key the server holds down now.
    std::vector<int> keys_down() const {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int kc = 0; kc < 256; ++kc)
            if (keys[kc / 8] & (1 << (kc % 8)))
                down.push_back(kc);
        return down;
    }
    // A passive grab like the dictation shortcut's: pressing it makes this connection take the
    // keyboard until the key is let go.
    void grab(KeyCode keycode, unsigned mods) {
        XGrabKey(display_, keycode, mods, DefaultRootWindow(display_), False, GrabModeAsync,
                 GrabModeAsync);
        XSync(display_, False);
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
        // More letters than the spare keycodes hold: keycodes are taken back and mapped anew
        // while the text goes on, and the second round needs the first letters again.
        "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ "
        "αβγδεζηθικλμνξοπρστυφχψω АБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЭЮЯ",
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

    EXPECT_EQ(x_.keys_down(), std::vector<int>{alt}) << "the held Alt was not pressed again";
    EXPECT_TRUE(x_.wait_for_keymap(before) == before) << "the keymap or the Caps Lock changed";
    x_.key(alt, false);
    x_.lock_mods(0);
    EXPECT_EQ(window_.wait_for_text(text), text);
}

// The second press of the shortcut finishes a dictation while the user still holds it: the text
// must reach the focused window, not the grab the held key keeps active, and Alt, let go once the
// typing may have lifted it, must not be pressed again.
TEST_P(LinuxKeyboardDesktop, TextTypedWhileTheShortcutIsHeldArrivesWholeAndNoKeyStaysDown) {
    const KeyCode alt = x_.keycode(XK_Alt_L);
    const KeyCode space = x_.keycode(XK_space);
    x_.grab(space, Mod1Mask);
    auto keyboard = linux_keyboard();
    for (const auto& text : {std::string("Hello world"), std::string(" Grüße ÜÉÑ 😀 again")}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(window_.clear());
        x_.key(alt, true);
        x_.key(space, true);
        auto typing = std::async(std::launch::async, [&] { insert_unicode(*keyboard, text); });
        std::this_thread::sleep_for(100ms);  // about as long as a person holds a shortcut
        x_.key(space, false);
        x_.key(alt, false);
        typing.get();
        EXPECT_EQ(window_.wait_for_text(text), text);
        EXPECT_EQ(x_.keys_down(), std::vector<int>{});
    }
}

// Alt let go at several moments of a typing of many chunks: it is never pressed again, and the
// held Alt never turns a character into a shortcut. More distinct characters than any layout has
// spare keycodes for make chunks that take a while, so a release lands inside one as well as
// between two.
TEST_P(LinuxKeyboardDesktop, AltLetGoInTheMiddleOfTheTypingIsNotPressedAgain) {
    const KeyCode alt = x_.keycode(XK_Alt_L);
    std::string text = "The quick brown fox, jumps: ÄÖ 42! ";
    for (char32_t cp = U'\u4E00'; cp < U'\u4E00' + 60; ++cp) {
        text += static_cast<char>(0xE0 | (cp >> 12));
        text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (cp & 0x3F));
    }
    text += " done.";
    auto keyboard = linux_keyboard();
    for (const auto after : {2ms, 30ms, 150ms, 400ms}) {
        SCOPED_TRACE(after.count());
        ASSERT_TRUE(window_.clear());
        x_.key(alt, true);
        auto typing = std::async(std::launch::async, [&] { insert_unicode(*keyboard, text); });
        std::this_thread::sleep_for(after);
        x_.key(alt, false);
        typing.get();
        EXPECT_EQ(x_.keys_down(), std::vector<int>{});
        EXPECT_EQ(window_.wait_for_text(text), text);
    }
}

// One keyboard kept across layouts, as the program keeps it: each text is typed with the layout in
// force when it goes out, not with the one the keyboard first read.
TEST(LinuxKeyboardLayoutChange, EachTextIsTypedWithTheLayoutThenInForce) {
    X x;
    ASSERT_NE(x.get(), nullptr);
    TextWindow window;
    ASSERT_NE(window.xid(), 0u) << "the text window did not start";
    auto keyboard = linux_keyboard();
    // y and z trade places in de, a, q, w and z move in fr, and the digits need Shift there.
    const std::string text = "qwertzy azerty 1234 @#";
    for (const char* layout : {"us", "de", "fr", "us"}) {
        SCOPED_TRACE(layout);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
        x.focus(window.xid());
        ASSERT_TRUE(window.clear());
        insert_unicode(*keyboard, text);
        EXPECT_EQ(window.wait_for_text(text, 5s), text);
    }
    std::system("setxkbmap us");
}

// The character a keysym stands for (Latin-1 ones are their code points), as UTF-8.
std::string utf8_of(KeySym sym) {
    char32_t cp = 0;
    if (sym >= 0x20 && sym < 0x100)
        cp = static_cast<char32_t>(sym);
    else if ((sym & 0xFF000000) == 0x01000000)
        cp = static_cast<char32_t>(sym - 0x01000000);
    std::string out;
    if (cp == 0)
        return out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

// A nested X server (Xephyr, inside the private desktop's) with a window that keeps what it is
// typed: the keyboard device of its own is what a grab would take.
class Xephyr {
  public:
    Xephyr() {
        char dir_template[] = "/tmp/vormel-xephyr.XXXXXX";
        dir_ = mkdtemp(dir_template);
        const std::string script = std::string(X_SERVER_SCRIPT);
        const std::string command =
            "source '" + script + "'; x_server_start '" + dir_ + "/log' Xephyr -nolisten tcp " +
            "-screen 640x480 || exit 1; echo \"$DISPLAY $X_SERVER_PID\" > '" + dir_ +
            "/display.part'; mv '" + dir_ + "/display.part' '" + dir_ + "/display'";
        if (std::system(("bash -c \"" + escaped(command) + "\"").c_str()) != 0)
            return;
        std::ifstream in(dir_ + "/display");
        in >> name_ >> pid_;
    }
    ~Xephyr() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        std::filesystem::remove_all(dir_);
    }
    const std::string& name() const { return name_; }
    bool running() const { return pid_ > 0 && ::kill(pid_, 0) == 0; }
    std::string log() const {
        std::ifstream in(dir_ + "/log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    static std::string escaped(const std::string& text) {
        std::string out;
        for (char c : text) {
            if (c == '"' || c == '$' || c == '\\')
                out += '\\';
            out += c;
        }
        return out;
    }
    std::string dir_;
    std::string name_;
    pid_t pid_ = -1;
};

// Under Xephyr the keyboard must not grab its keyboard device: letting go of that grab kills the
// server, and every program of that session with it.
TEST(LinuxKeyboardNested, XephyrLivesThroughTheTextAndItArrives) {
    Xephyr xephyr;
    ASSERT_FALSE(xephyr.name().empty()) << xephyr.log();
    Display* display = XOpenDisplay(xephyr.name().c_str());
    ASSERT_NE(display, nullptr);
    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    XSync(display, False);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);

    const char* outer = std::getenv("DISPLAY");
    const std::string outer_display = outer ? outer : "";
    ::setenv("DISPLAY", xephyr.name().c_str(), 1);
    // Characters of the layout only: this client reads its keys after the typing, when borrowed
    // keycodes have been given back.
    const std::string text = "Hello, nested World: 42 (ok)!";
    {
        auto keyboard = linux_keyboard();
        insert_unicode(*keyboard, text);
        insert_unicode(*keyboard, text);
    }
    ::setenv("DISPLAY", outer_display.c_str(), 1);
    EXPECT_TRUE(xephyr.running()) << xephyr.log();

    // What the window got, read as a client reads it.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (got.size() < 2 * text.size() && std::chrono::steady_clock::now() < deadline &&
           xephyr.running()) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != KeyPress)
                continue;
            char buffer[16] = {};
            KeySym sym = NoSymbol;
            XLookupString(&event.xkey, buffer, sizeof buffer, &sym, nullptr);
            got += utf8_of(sym);
        }
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(got, text + text);
    if (xephyr.running())
        XCloseDisplay(display);
}

INSTANTIATE_TEST_SUITE_P(Layouts, LinuxKeyboardDesktop, ::testing::Values("us", "de", "fr"),
                         [](const auto& layout) { return std::string(layout.param); });

}  // namespace
