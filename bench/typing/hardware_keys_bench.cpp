// The user's hands on a keyboard on the hardware path while text goes out: Xorg's kbd driver reads
// AT scancodes from a pseudo-terminal. Counts, over many texts typed into a GTK text view, the
// texts that arrived exact, the user's keys that arrived right (in order, with their modifiers),
// and the stops (Ctrl+Alt+V, pressed during a text and held 30-300 ms) that reached the
// shortcut's grab, left the text whole, or put their letter in it. Run it as:
//   VORMEL_WORLD_KEYBOARD=pty tests/support/private-world build/bench/typing/bench_hardware_keys
// Optional argument: the number of rounds (default 12).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using namespace std::chrono_literals;
using vormel::engine::typing::insert_unicode;
using vormel::platform::keyboard::linux_keyboard;
using vormel::test_support::TextWindow;

// AT set-1 make codes; the break code is the make code with the top bit set.
constexpr std::uint8_t kCtrl = 0x1D, kAlt = 0x38, kShift = 0x2A;
constexpr std::uint8_t kOne = 0x02, kTwo = 0x03, kThree = 0x04, kFour = 0x05;
constexpr std::uint8_t kG = 0x22, kS = 0x1F, kV = 0x2F;
// GDK's state bits for Ctrl and Alt.
constexpr unsigned kControlMask = 1u << 2, kAltMask = 1u << 3;

// The pseudo-terminal keyboard's scancode pipe: each write is one burst of the user's hands.
void scancodes(const std::vector<std::uint8_t>& codes) {
    const char* fifo = std::getenv("VORMEL_TEST_SCANCODES");
    if (fifo == nullptr)
        return;
    std::ofstream out(fifo, std::ios::binary);
    out.write(reinterpret_cast<const char*>(codes.data()),
              static_cast<std::streamsize>(codes.size()));
}

// A key pressed with `mods` held and all let go again, the way fingers do it.
std::vector<std::uint8_t> chord(const std::vector<std::uint8_t>& mods, std::uint8_t key) {
    std::vector<std::uint8_t> out(mods);
    out.push_back(key);
    out.push_back(static_cast<std::uint8_t>(key | 0x80));
    for (auto it = mods.rbegin(); it != mods.rend(); ++it)
        out.push_back(static_cast<std::uint8_t>(*it | 0x80));
    return out;
}

// About 200 characters with none the user's keys below type, a third of them borrowed ones.
std::string dictated() {
    std::string text;
    while (text.size() < 220)
        text += "Élève façade-wagon, naïve Ærø über Straße. ";
    return text;
}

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
    std::vector<int> keys_down() const {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int kc = 0; kc < 256; ++kc)
            if (keys[kc / 8] & (1 << (kc % 8)))
                down.push_back(kc);
        return down;
    }
    std::vector<KeySym> keymap() const {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(display_, &min, &max);
        KeySym* syms =
            XGetKeyboardMapping(display_, static_cast<KeyCode>(min), max - min + 1, &per);
        std::vector<KeySym> out(syms, syms + (max - min + 1) * per);
        XFree(syms);
        return out;
    }
    // Borrowed keycodes go back a moment after the typing.
    std::vector<KeySym> keymap_once(const std::vector<KeySym>& expected) const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        auto now = keymap();
        while (now != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
            now = keymap();
        }
        return now;
    }

  private:
    Display* display_;
};

std::vector<std::pair<std::string, unsigned>> chords_of(TextWindow& window) {
    std::vector<std::pair<std::string, unsigned>> out;
    for (const auto& key : window.keys())
        if (key.second != 0)
            out.push_back(key);
    return out;
}

std::string text_of_size(TextWindow& window, std::size_t size) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    std::string now = window.text();
    while (now.size() < size && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        now = window.text();
    }
    return now;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 12;
    if (std::getenv("VORMEL_TEST_SCANCODES") == nullptr) {
        std::fprintf(stderr, "run inside private-world with VORMEL_WORLD_KEYBOARD=pty\n");
        return 2;
    }
    X x;
    TextWindow window(true);
    if (x.get() == nullptr || window.xid() == 0) {
        std::fprintf(stderr, "no display or no text window\n");
        return 1;
    }
    x.focus(window.xid());
    X grabber;
    const KeyCode v = XKeysymToKeycode(grabber.get(), XK_v);
    XGrabKey(grabber.get(), v, ControlMask | Mod1Mask, DefaultRootWindow(grabber.get()), False,
             GrabModeAsync, GrabModeAsync);
    XSync(grabber.get(), False);

    struct Stroke {
        std::chrono::milliseconds at;
        std::vector<std::uint8_t> codes;
        char inserted;                           // 0: a chord, which inserts nothing
        std::pair<std::string, unsigned> chord;  // as the window reports it
    };
    const std::vector<Stroke> strokes = {
        {2ms, chord({}, kOne), '1', {}},
        {8ms, chord({kCtrl}, kG), 0, {"g", kControlMask}},
        {20ms, chord({}, kTwo), '2', {}},
        {35ms, chord({kShift}, kThree), '#', {}},
        {50ms, chord({kAlt}, kS), 0, {"s", kAltMask}},
        {60ms, chord({}, kFour), '4', {}},
        {70ms, chord({kCtrl}, kS), 0, {"s", kControlMask}},
    };
    const std::string text = dictated();
    auto keyboard = linux_keyboard();
    int exact = 0, texts = 0, keys_right = 0, keys = 0, chords_right = 0, chords = 0;
    int stops = 0, stops_seen = 0, stops_whole = 0, stops_letter = 0, left_down = 0;
    for (int round = 0; round < rounds; ++round) {
        // The user's keys, a few milliseconds later each round.
        window.clear();
        const auto start = std::chrono::steady_clock::now();
        std::thread hands([&] {
            for (const Stroke& stroke : strokes) {
                std::this_thread::sleep_until(start + stroke.at + round * 5ms);
                scancodes(stroke.codes);
            }
        });
        insert_unicode(*keyboard, text);
        hands.join();
        std::string users;
        std::vector<std::pair<std::string, unsigned>> users_chords;
        for (const Stroke& stroke : strokes) {
            if (stroke.inserted)
                users += stroke.inserted;
            else
                users_chords.push_back(stroke.chord);
        }
        const std::string got = text_of_size(window, text.size() + users.size());
        std::string typed, pressed;
        for (char c : got)
            ((c >= '0' && c <= '9') || c == '#' ? pressed : typed) += c;
        ++texts;
        exact += typed == text;
        for (std::size_t i = 0; i < users.size(); ++i)
            keys_right += i < pressed.size() && pressed[i] == users[i];
        keys += static_cast<int>(users.size());
        const auto got_chords = chords_of(window);
        for (std::size_t i = 0; i < users_chords.size(); ++i)
            chords_right += i < got_chords.size() && got_chords[i] == users_chords[i];
        chords += static_cast<int>(users_chords.size());
        left_down += !x.keys_down().empty();

        // The stop, pressed during the text.
        const std::chrono::milliseconds holds[] = {30ms, 100ms, 300ms};
        window.clear();
        const auto at = std::chrono::milliseconds(1 + (round * 13) % 80);
        const auto held = holds[round % 3];
        const auto stop_start = std::chrono::steady_clock::now();
        std::thread stop([&] {
            std::this_thread::sleep_until(stop_start + at);
            scancodes({kCtrl, kAlt, kV});
            std::this_thread::sleep_for(held);
            scancodes({kV | 0x80, kAlt | 0x80, kCtrl | 0x80});
        });
        insert_unicode(*keyboard, text);
        stop.join();
        const std::string stopped = window.wait_for_text(text, 5s);
        ++stops;
        stops_whole += stopped == text;
        int letters_in = 0, letters_out = 0;
        for (char c : stopped)
            letters_in += c == 'v' || c == 'V' || c == 0x16;
        for (char c : text)
            letters_out += c == 'v';
        stops_letter += letters_in > letters_out || !chords_of(window).empty();
        bool seen = false;
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            while (XPending(grabber.get()) > 0) {
                XEvent event;
                XNextEvent(grabber.get(), &event);
                seen = seen || (event.type == KeyPress && event.xkey.keycode == v);
            }
            std::this_thread::sleep_for(10ms);
        }
        stops_seen += seen;
        left_down += !x.keys_down().empty();
    }
    std::printf("texts with the user's keys: %d of %d exact\n", exact, texts);
    std::printf("user's keys that type: %d of %d right, in order\n", keys_right, keys);
    std::printf("user's chords: %d of %d with their modifiers\n", chords_right, chords);
    std::printf("stops: %d of %d reached the grab, %d texts whole, %d with the stop in the text\n",
                stops_seen, stops, stops_whole, stops_letter);
    std::printf("rounds leaving a key down: %d\n", left_down);
    return 0;
}
