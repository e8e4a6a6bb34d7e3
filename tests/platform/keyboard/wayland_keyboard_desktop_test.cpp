// Typing through the compositor's virtual keyboard into native Wayland windows of another user's
// session: a headless sway with GTK 3, GTK 4 and foot windows, which read keys the way every
// Wayland program does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "support/sway_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vormel::testing::Child;
using vormel::testing::read_file;
using vormel::testing::SwaySession;

template <class F>
bool eventually(F&& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

std::string text_of(const fs::path& file) {
    return fs::exists(file) ? read_file(file) : "";
}

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string repeated_to(const std::string& piece, std::size_t count) {
    std::string out;
    while (characters(out) < count)
        out += piece;
    return out;
}

// `count` different ideographs from U+4E00 on, a space after every tenth.
std::string distinct_ideographs(char32_t count) {
    std::string out;
    for (char32_t c = 0x4E00; c < 0x4E00 + count; ++c) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
        if ((c - 0x4E00) % 10 == 9)
            out += ' ';
    }
    return out;
}

// One receiving window of the session's user: what it has received so far.
struct Receiver {
    std::string title;
    std::vector<std::string> command;
    fs::path received;
};

Receiver receiver(const SwaySession& sway, const std::string& kind, double stall_seconds = 0) {
    const fs::path out = sway.shared() / ("received-" + kind);
    const std::string script =
        sway.readable(std::string(VORMEL_SOURCE_DIR) + "/tests/support/wayland_receiver.py");
    if (kind == "foot")
        return {"receiver-foot",
                {"/usr/bin/foot", "--title", "receiver-foot", "/bin/sh", "-c",
                 "stty -icanon -echo; exec cat > '" + out.string() + "'"},
                out};
    std::vector<std::string> command = {"/usr/bin/python3", script, kind, out.string()};
    if (stall_seconds > 0)
        command.push_back(std::to_string(stall_seconds));
    return {"receiver-" + kind, command, out};
}

class WaylandTyping : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sway_.ready()) << sway_.log();
        ::setenv("WAYLAND_DISPLAY", sway_.socket().c_str(), 1);
        // A seat has a keyboard while the user is at it; without one, every window would lose
        // its keyboard whenever the last keyboard left the seat.
        seat_keyboard_ = vormel::platform::keyboard::wayland_keyboard();
        ASSERT_NE(seat_keyboard_, nullptr) << "sway offers no virtual keyboard";
    }
    void TearDown() override { ::unsetenv("WAYLAND_DISPLAY"); }

    // Starts the window and waits until it has the keyboard focus.
    Child& open(const Receiver& r) {
        Child& child = sway_.start(r.command, fs::path(r.received).filename().string() + ".log",
                                   {"GDK_BACKEND=wayland", "GSK_RENDERER=cairo"});
        EXPECT_TRUE(eventually([&] { return sway_.focused_name() == r.title; }, 30s))
            << r.title << " has no focus; focus on \"" << sway_.focused_name() << "\"";
        return child;
    }

    SwaySession sway_;
    std::shared_ptr<vormel::platform::keyboard::Keyboard> seat_keyboard_;
};

TEST_F(WaylandTyping, EveryScriptArrivesExactlyInGtk3Gtk4AndFoot) {
    auto keyboard = vormel::platform::keyboard::wayland_keyboard();
    ASSERT_NE(keyboard, nullptr);
    struct Case {
        const char* name;
        std::string text;
    };
    const Case texts[] = {
        {"ASCII", "The quick brown fox jumps over the lazy dog (42 times)! "},
        {"accents", "Grüße, ça coûte 5 € — déjà vu à São Paulo, ÆØÅ ß. "},
        {"Greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. "},
        {"Cyrillic", "Съешь же ещё этих мягких французских булок. "},
        {"CJK", "日本語のテキストと中文。한국어 "},
        {"2,000 characters", repeated_to("Ωμέγα Привет 日本語 Grüße ÜÉÑ 😀 abc xyz. ", 2000)},
        // More different characters than one keymap holds.
        {"600 different ideographs", distinct_ideographs(600)},
    };
    for (const std::string kind : {"gtk3", "gtk4", "foot"}) {
        SCOPED_TRACE(kind);
        const Receiver r = receiver(sway_, kind);
        Child& window = open(r);
        std::string expected;
        for (const auto& c : texts) {
            SCOPED_TRACE(c.name);
            vormel::engine::typing::insert_unicode(*keyboard, c.text);
            expected += c.text;
            EXPECT_TRUE(eventually([&] { return text_of(r.received) == expected; }, 30s))
                << "received " << characters(text_of(r.received)) << " of " << characters(expected)
                << " characters";
        }
        EXPECT_TRUE(window.running()) << window.log();
        sway_.command_for(r.title, "kill");
        window.wait(10s);
    }
}

TEST_F(WaylandTyping, AWindowThatStopsReadingForTwoSecondsKeepsItsConnectionAndGetsEverything) {
    auto keyboard = vormel::platform::keyboard::wayland_keyboard();
    ASSERT_NE(keyboard, nullptr);
    const Receiver r = receiver(sway_, "gtk3", 2.0);
    Child& window = open(r);
    const std::string text = repeated_to("Stalled receivers get every character: ñ Ω ж. ", 2400);
    vormel::engine::typing::insert_unicode(*keyboard, text);
    EXPECT_TRUE(eventually([&] { return text_of(r.received) == text || !window.running(); }, 60s));
    EXPECT_TRUE(window.running()) << "the window lost its connection:\n" << window.log();
    EXPECT_EQ(characters(text_of(r.received)), characters(text));
    EXPECT_TRUE(text_of(r.received) == text);
}

}  // namespace
