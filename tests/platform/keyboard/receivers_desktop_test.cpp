// Under the private desktop with a window manager (openbox, xfwm4): the text arrives exactly in the
// applications people type into (an xterm, a GTK text view and a text area in chromium) under the
// us, de and fr layouts, and none of its keys reaches them with Ctrl, Alt or Super, while the user
// lets go of the stop shortcut one key at a time. The user's keys come from the server's own
// keyboard device, as a real keyboard's do, not through XTest; afterwards no key is down on any
// device.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vormel::engine::typing::insert_unicode;
using vormel::platform::keyboard::linux_keyboard;
using vormel::test_support::TextWindow;
using vormel::testing::Child;
using vormel::testing::read_file;
using vormel::testing::TempDir;

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, got);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `read()` once it equals `expected`, or what it gives when the time is up.
std::string wait_for(const std::function<std::string()>& read, const std::string& expected,
                     std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string now = read();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        now = read();
    }
    return now;
}

// The window named `name` (an extended regular expression), once it exists. A search ends early
// when a window it walks goes away meanwhile (browsers make and drop windows as they start), so
// an empty answer is asked again until the deadline.
std::string window_named(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
        window = output_of("timeout 10 xdotool search --sync --onlyvisible --name '" + name +
                           "' 2>/dev/null | head -n1");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return window;
}

// Asks the window manager to give `window` the focus, and waits until it has: it may still be
// busy with a keymap change.
void activate(const std::string& window) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const std::string decimal = std::to_string(std::stoul(window, nullptr, 0));
    while (output_of("xdotool getactivewindow 2>/dev/null") != decimal &&
           std::chrono::steady_clock::now() < deadline) {
        std::system(("timeout 5 xdotool windowactivate --sync " + window + " 2>/dev/null").c_str());
        std::this_thread::sleep_for(20ms);
    }
}

// One application the text goes into: how it is focused, emptied and read back, and the keys of
// the text it got with Ctrl, Alt or Super, as it reports them.
struct Receiver {
    std::string name;
    std::function<void()> focus;
    std::function<void()> clear;
    std::function<std::string()> text;
    std::function<std::string()> chords;  // empty when there were none
};

// A shortcut as the user lets go of it: its keys, the modifiers first, and the order of release.
struct Release {
    std::vector<KeySym> keys;
    std::vector<std::size_t> order;  // indexes into keys
    std::chrono::milliseconds gap;
};

// Every order of letting go of Ctrl+Alt+V and of Alt+Space, each with every gap.
std::vector<Release> every_release() {
    std::vector<Release> out;
    for (const auto& keys : {std::vector<KeySym>{XK_Control_L, XK_Alt_L, XK_v},
                             std::vector<KeySym>{XK_Alt_L, XK_space}}) {
        std::vector<std::size_t> order(keys.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        do {
            for (auto gap : {0ms, 30ms, 150ms})
                out.push_back({keys, order, gap});
        } while (std::next_permutation(order.begin(), order.end()));
    }
    return out;
}

std::string describe(const Release& release) {
    std::string out = "let go of";
    for (std::size_t i : release.order)
        out += std::string(" ") + XKeysymToString(release.keys[i]);
    return out + ", " + std::to_string(release.gap.count()) + " ms apart";
}

// Each starts with a character that none of the layouts has and holds more of them; the last is
// longer than one chunk. '@' and '€' sit on the AltGr level under de and fr.
const std::vector<std::string> kTexts = {
    "Élève façade-wagon",
    "Ça coûte 5 € ou ½",
    "Ωmega, ümlaut ß @ 42 — naïve Ærø",
};

// Per receiver, layout and window manager: 30 for each receiver and layout.
constexpr int kRuns = 15;

// An X error of the grabber's connection (another client holds the key) is noted, not fatal.
bool g_grab_refused = false;
int note_grab_error(Display*, XErrorEvent*) {
    g_grab_refused = true;
    return 0;
}

// A layout, and the window manager that runs.
using Desk = std::tuple<const char*, const char*>;

class ReceiversDesktop : public ::testing::TestWithParam<Desk> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir("vormel-receivers");
        grabber_ = XOpenDisplay(nullptr);
        // xterm: what the shell reads goes to a file, byte for byte, without waiting for Enter.
        // Asked to tell every modifier of a key in its bytes, it turns a chord into an escape
        // sequence instead of a plain character.
        const fs::path typed = *dir_ / "xterm.txt";
        std::ofstream(typed).close();
        xterm_ = new Child({"/usr/bin/env", "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "xterm", "-u8",
                            "-xrm", "XTerm*modifyOtherKeys: 1", "-xrm",
                            "XTerm*metaSendsEscape: true", "-T", "vormel-xterm", "-e", "sh", "-c",
                            "stty raw -echo; exec cat > '" + typed.string() + "'"});
        // chromium: the window's title is the list of keys that came with Ctrl, Alt or Meta
        // (Super) and the text area's value, percent-encoded. Backspace, which empties the area
        // between texts, starts the list anew.
        const fs::path page = *dir_ / "area.html";
        std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><title>vormel-area:0:</title>
<textarea id="area" autofocus></textarea>
<script>
const area = document.getElementById("area");
const modifiers = ["Control", "Alt", "AltGraph", "Shift", "Meta", "Super", "Hyper", "OS"];
let chords = [];
area.addEventListener("keydown", (e) => {
  if (e.key === "Backspace") chords = [];
  else if (!modifiers.includes(e.key) && (e.ctrlKey || e.altKey || e.metaKey))
    chords.push(e.code);
});
area.addEventListener("input", () => {
  document.title = "vormel-area:" + encodeURIComponent(chords.join(" ")) + ":" +
                   encodeURIComponent(area.value);
});
area.focus();
</script>)";
        chromium_ =
            new Child({"/usr/bin/chromium", "--no-sandbox", "--no-first-run", "--disable-gpu",
                       "--ozone-platform=x11", "--user-data-dir=" + (*dir_ / "profile").string(),
                       "--app=file://" + page.string()},
                      *dir_ / "chromium.log");
        view_ = new TextWindow(true);
        xterm_window_ = new std::string(window_named("^vormel-xterm$"));
        chromium_window_ = new std::string(window_named("^vormel-area:"));
    }
    static void TearDownTestSuite() {
        delete view_;
        delete chromium_;
        delete xterm_;
        delete xterm_window_;
        delete chromium_window_;
        if (grabber_)
            XCloseDisplay(grabber_);
        delete window_manager_;
        delete dir_;
        std::system("setxkbmap us");
    }

    // openbox or xfwm4 with its stock keys but Alt+Space, which the user gave to dictation;
    // running once it has claimed the screen.
    static void start_window_manager(const std::string& name) {
        if (name == window_manager_name_)
            return;
        const std::string check = "xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null";
        const std::string before = output_of(check);
        delete window_manager_;
        std::vector<std::string> command;
        if (name == "openbox") {
            std::string config = read_file("/etc/xdg/openbox/rc.xml");
            config = std::regex_replace(
                config, std::regex(R"(<keybind key="A-space">[\s\S]*?</keybind>)"), "");
            const fs::path config_file = *dir_ / "openbox-rc.xml";
            std::ofstream(config_file) << config;
            command = {"/usr/bin/openbox", "--config-file", config_file.string()};
        } else {
            command = {"/usr/bin/xfwm4", "--compositor=off", "--sm-client-disable"};
        }
        window_manager_ = new Child(command, *dir_ / (name + ".log"));
        window_manager_name_ = name;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        std::string now = output_of(check);
        while ((now == before || now.find("window id") == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = output_of(check);
        }
        if (name == "xfwm4")
            std::system(
                "xfconf-query -c xfce4-keyboard-shortcuts -p '/xfwm4/custom/<Alt>space' "
                "-r 2>/dev/null");
    }

    // The app's grab of the stop shortcuts: their keys reach the grab, not the window. A window
    // manager lets go of a key it no longer binds a moment later.
    static bool grab_shortcuts() {
        const Window root = DefaultRootWindow(grabber_);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        XErrorHandler previous = XSetErrorHandler(note_grab_error);
        do {
            g_grab_refused = false;
            XUngrabKey(grabber_, AnyKey, AnyModifier, root);
            XGrabKey(grabber_, XKeysymToKeycode(grabber_, XK_v), ControlMask | Mod1Mask, root,
                     False, GrabModeAsync, GrabModeAsync);
            XGrabKey(grabber_, XKeysymToKeycode(grabber_, XK_space), Mod1Mask, root, False,
                     GrabModeAsync, GrabModeAsync);
            XSync(grabber_, False);
            if (g_grab_refused)
                std::this_thread::sleep_for(100ms);
        } while (g_grab_refused && std::chrono::steady_clock::now() < deadline);
        XSetErrorHandler(previous);
        return !g_grab_refused;
    }

    void SetUp() override {
        ASSERT_NE(display_, nullptr);
        ASSERT_NE(grabber_, nullptr);
        const auto [layout, window_manager] = GetParam();
        start_window_manager(window_manager);
        ASSERT_TRUE(window_manager_->running()) << window_manager << ": " << window_manager_->log();
        ASSERT_TRUE(grab_shortcuts()) << "another client holds Ctrl+Alt+V or Alt+Space";
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
        user_keyboard_ = open_keyboard(false);
        xtest_keyboard_ = open_keyboard(true);
        ASSERT_NE(user_keyboard_, nullptr) << "no keyboard device of the server's own";
        ASSERT_NE(xtest_keyboard_, nullptr) << "no XTest keyboard";
    }
    void TearDown() override {
        if (display_)
            XCloseDisplay(display_);
    }

    // A slave keyboard of the core keyboard: the XTest one, or the server's own (Xvfb's).
    XDevice* open_keyboard(bool xtest) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
        int id = -1;
        for (int i = 0; i < count; ++i) {
            const std::string name = devices[i].name;
            if (devices[i].use == XISlaveKeyboard &&
                (name.find("XTEST") != std::string::npos) == xtest)
                id = devices[i].deviceid;
        }
        XIFreeDeviceInfo(devices);
        return id < 0 ? nullptr : XOpenDevice(display_, static_cast<XID>(id));
    }

    std::vector<Receiver> receivers() {
        const fs::path typed = *dir_ / "xterm.txt";
        auto xterm_from = std::make_shared<std::size_t>(0);
        auto chromium_title = [] {
            // vormel-area:<chords>:<value>
            static const std::regex form("^vormel-area:([^:]*):(.*)$");
            std::smatch parts;
            const std::string title = output_of("xdotool getwindowname " + *chromium_window_);
            if (!std::regex_match(title, parts, form))
                return std::pair<std::string, std::string>{"<title: " + title + ">", ""};
            return std::pair{percent_decoded(parts[1]), percent_decoded(parts[2])};
        };
        return {
            {"xterm", [] { activate(*xterm_window_); },
             [typed, xterm_from] { *xterm_from = read_file(typed).size(); },
             [typed, xterm_from] { return read_file(typed).substr(*xterm_from); },
             // A chord shows in the bytes themselves, which must be the text.
             [] { return std::string(); }},
            {"GTK text view", [] { activate(std::to_string(view_->xid())); },
             [] { view_->clear(); }, [] { return view_->text(); },
             [] {
                 std::string out;
                 for (const auto& [key, bits] : view_->keys())
                     if (bits != 0)
                         out += key + "(state " + std::to_string(bits) + ") ";
                 return out;
             }},
            {"chromium text area", [] { activate(*chromium_window_); },
             [chromium_title] {
                 std::system("xdotool key --clearmodifiers ctrl+a BackSpace");
                 wait_for([&] { return chromium_title().second; }, "");
             },
             [chromium_title] { return chromium_title().second; },
             [chromium_title] { return chromium_title().first; }},
        };
    }

    // The user's hands: a key on the server's own keyboard device.
    void user_key(KeySym sym, bool down) {
        XTestFakeDeviceKeyEvent(display_, user_keyboard_, XKeysymToKeycode(display_, sym),
                                down ? True : False, nullptr, 0, CurrentTime);
        XSync(display_, False);
    }

    // Every key down: in the server's count of the core keyboard, and on each of its devices.
    std::string keys_down() {
        std::string out;
        auto list = [&](const char* who, const char* keys) {
            for (int kc = 8; kc < 256; ++kc)
                if (keys[kc / 8] & (1 << (kc % 8)))
                    out += std::string(who) + " " + std::to_string(kc) + "; ";
        };
        char core[32];
        XQueryKeymap(display_, core);
        list("core keyboard", core);
        for (auto [who, device] : {std::pair{"XTest keyboard", xtest_keyboard_},
                                   std::pair{"user's keyboard", user_keyboard_}}) {
            XDeviceState* state = XQueryDeviceState(display_, device);
            XInputClass* input = state ? state->data : nullptr;
            for (int i = 0; state && i < state->num_classes; ++i) {
                if (input->c_class == KeyClass)
                    list(who, reinterpret_cast<XKeyState*>(input)->keys);
                input =
                    reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(input) + input->length);
            }
            if (state)
                XFreeDeviceState(state);
        }
        return out;
    }

    Display* display_ = XOpenDisplay(nullptr);
    XDevice* user_keyboard_ = nullptr;
    XDevice* xtest_keyboard_ = nullptr;
    static inline TempDir* dir_ = nullptr;
    static inline Child* window_manager_ = nullptr;
    static inline std::string window_manager_name_;
    static inline Display* grabber_ = nullptr;
    static inline Child* xterm_ = nullptr;
    static inline Child* chromium_ = nullptr;
    static inline TextWindow* view_ = nullptr;
    static inline std::string* xterm_window_ = nullptr;
    static inline std::string* chromium_window_ = nullptr;
};

TEST_P(ReceiversDesktop, TheTextArrivesExactWithNoChordWhileTheShortcutIsLetGo) {
    ASSERT_FALSE(xterm_window_->empty()) << "xterm did not come up";
    ASSERT_FALSE(chromium_window_->empty()) << "chromium did not come up";
    ASSERT_NE(view_->xid(), 0u) << "the text view did not come up";
    const std::vector<Release> releases = every_release();
    auto keyboard = linux_keyboard();
    for (auto& receiver : receivers()) {
        SCOPED_TRACE(receiver.name);
        for (int run = 0; run < kRuns; ++run) {
            // The second window manager goes on where the first left off: between them, every
            // release with every gap, and every text with every gap.
            const int n = run + (std::string(std::get<1>(GetParam())) == "xfwm4" ? kRuns : 0);
            const Release& release = releases[n % releases.size()];
            const std::string& text = kTexts[(n / 3) % kTexts.size()];
            SCOPED_TRACE(describe(release) + ": " + text);
            receiver.focus();
            receiver.clear();
            for (KeySym key : release.keys)
                user_key(key, true);
            // The stop finishes the text while the user is still letting go.
            std::thread typer([&] { insert_unicode(*keyboard, text); });
            for (std::size_t i : release.order) {
                user_key(release.keys[i], false);
                std::this_thread::sleep_for(release.gap);
            }
            typer.join();
            EXPECT_EQ(wait_for(receiver.text, text), text);
            EXPECT_EQ(receiver.chords(), "");
            EXPECT_EQ(keys_down(), "");
        }
    }
}

// The user presses a modifier while a text of several chunks is going out, and lets go of it
// while it still goes out or after it has ended: no key of the text carries it.
TEST_P(ReceiversDesktop, AModifierPressedDuringTheTextReachesNoKeyOfIt) {
    ASSERT_FALSE(xterm_window_->empty()) << "xterm did not come up";
    ASSERT_FALSE(chromium_window_->empty()) << "chromium did not come up";
    ASSERT_NE(view_->xid(), 0u) << "the text view did not come up";
    struct Press {
        KeySym key;
        std::chrono::milliseconds after;  // from the start of the text
        std::chrono::milliseconds held;
    };
    const std::vector<Press> presses = {
        {XK_Control_L, 3ms, 20ms},   {XK_Alt_L, 12ms, 5ms},  {XK_Super_L, 25ms, 60ms},
        {XK_Control_R, 40ms, 300ms}, {XK_Alt_L, 1ms, 150ms}, {XK_Control_L, 60ms, 10ms},
    };
    const std::string text = kTexts[2] + " " + kTexts[0] + " " + kTexts[1] + " " + kTexts[2];
    auto keyboard = linux_keyboard();
    for (auto& receiver : receivers()) {
        SCOPED_TRACE(receiver.name);
        receiver.focus();
        for (const Press& press : presses) {
            SCOPED_TRACE(std::string(XKeysymToString(press.key)) + " pressed after " +
                         std::to_string(press.after.count()) + " ms, held " +
                         std::to_string(press.held.count()) + " ms");
            receiver.clear();
            std::thread typer([&] { insert_unicode(*keyboard, text); });
            std::this_thread::sleep_for(press.after);
            user_key(press.key, true);
            std::this_thread::sleep_for(press.held);
            user_key(press.key, false);
            typer.join();
            EXPECT_EQ(wait_for(receiver.text, text), text);
            EXPECT_EQ(receiver.chords(), "");
            EXPECT_EQ(keys_down(), "");
        }
    }
}

TEST_P(ReceiversDesktop, EveryReceiverGetsTheExactTextWhileAltIsHeld) {
    ASSERT_FALSE(xterm_window_->empty()) << "xterm did not come up";
    ASSERT_FALSE(chromium_window_->empty()) << "chromium did not come up";
    ASSERT_NE(view_->xid(), 0u) << "the text view did not come up";
    // Alt held through XTest, as another program plays it: pressed again after the text.
    const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
    auto key = [&](bool down) {
        XTestFakeKeyEvent(display_, alt, down ? True : False, CurrentTime);
        XSync(display_, False);
    };
    const std::vector<std::string> texts = {"Hello, world 42", "Grüße ÜÉÑ äöü ß", "ok 😀 fine"};
    auto keyboard = linux_keyboard();
    for (auto& receiver : receivers()) {
        SCOPED_TRACE(receiver.name);
        receiver.focus();
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            receiver.clear();
            key(true);
            insert_unicode(*keyboard, text);
            EXPECT_EQ(keys_down(), "core keyboard " + std::to_string(alt) + "; XTest keyboard " +
                                       std::to_string(alt) + "; ");
            key(false);
            EXPECT_EQ(wait_for(receiver.text, text), text);
            EXPECT_EQ(receiver.chords(), "");
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Desks, ReceiversDesktop,
                         ::testing::Combine(::testing::Values("us", "de", "fr"),
                                            ::testing::Values("openbox", "xfwm4")),
                         [](const auto& desk) {
                             return std::string(std::get<0>(desk.param)) + "_" +
                                    std::get<1>(desk.param);
                         });

}  // namespace
