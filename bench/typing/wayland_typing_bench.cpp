// Characters per second typed into a native GTK 3 window of a headless sway, ours (one virtual
// keyboard kept for the run) beside `wtype` (a virtual keyboard per run) on the same window,
// interleaved in one run, for ASCII, accented Latin, Greek and Cyrillic, and CJK. A run counts
// as arrived only when the window holds the text exactly. Run it inside
// tests/support/private-world, as root (the session's user is made for it):
//   tests/support/private-world build/bench/typing/bench_wayland_typing [ROUNDS]
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "support/sway_session.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vormel::testing::SwaySession;

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string repeat_to(const std::string& piece, std::size_t count) {
    std::string out;
    while (characters(out) < count)
        out += piece;
    return out;
}

std::string text_of(const fs::path& file) {
    return fs::exists(file) ? vormel::testing::read_file(file) : "";
}

struct Result {
    double seconds = 0;
    bool exact = false;
};

// Empties the window, types `text` into it and waits until it holds the text, or 60 s.
template <class Type>
Result measure(vormel::testing::Child& window, const fs::path& received, const std::string& text,
               Type type) {
    window.signal(SIGUSR1);
    for (int i = 0; i < 500 && !text_of(received).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string& wanted = text;
    const auto start = Clock::now();
    type();
    const auto until = start + std::chrono::seconds(60);
    while (text_of(received).size() < wanted.size() && Clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return {std::chrono::duration<double>(Clock::now() - start).count(),
            text_of(received) == wanted};
}

void report(const char* who, const char* what, std::size_t n, const Result& r) {
    std::printf("%-8s %-10s %5zu chars  %7.3f s  %8.1f chars/s  %s\n", who, what, n, r.seconds,
                double(n) / r.seconds, r.exact ? "exact" : "NOT EXACT");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    SwaySession sway;
    if (!sway.ready()) {
        std::fprintf(stderr, "sway did not start:\n%s\n", sway.log().c_str());
        return 1;
    }
    ::setenv("WAYLAND_DISPLAY", sway.socket().c_str(), 1);
    // The seat's keyboard, as a user's seat has one; ours is a second.
    auto seat = vormel::platform::keyboard::wayland_keyboard();
    auto keyboard = vormel::platform::keyboard::wayland_keyboard();
    if (!seat || !keyboard) {
        std::fprintf(stderr, "the compositor offers no virtual keyboard\n");
        return 1;
    }
    const fs::path received = sway.shared() / "received";
    auto& window = sway.start(
        {"/usr/bin/python3",
         sway.readable(std::string(VORMEL_SOURCE_DIR) + "/tests/support/wayland_receiver.py"),
         "gtk3", received.string()},
        "receiver.log", {"GDK_BACKEND=wayland"});
    for (int i = 0; i < 1500 && sway.focused_name() != "receiver-gtk3"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (sway.focused_name() != "receiver-gtk3") {
        std::fprintf(stderr, "the receiving window did not come up\n");
        return 1;
    }
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"ASCII", repeat_to("The quick brown fox jumps over the lazy dog. ", 1000)},
        {"accents", repeat_to("Grüße, ça coûte 5 € — déjà vu à São Paulo. ", 1000)},
        {"Greek+Cyr", repeat_to("Ξεσκεπάζω την ψυχοφθόρα. Съешь же ещё этих булок. ", 1000)},
        {"CJK", repeat_to("日本語のテキストと中文。한국어 ", 1000)},
    };
    const fs::path file = sway.shared() / "text";
    for (int round = 0; round < rounds; ++round) {
        for (const auto& [what, text] : texts) {
            const std::size_t n = characters(text);
            report("vormel", what, n, measure(window, received, text, [&] {
                       vormel::engine::typing::insert_unicode(*keyboard, text);
                   }));
            vormel::testing::write_file(file, text);
            const std::string command = "WAYLAND_DISPLAY='" + sway.socket().string() +
                                        "' /usr/bin/wtype - < '" + file.string() + "'";
            report("wtype", what, n,
                   measure(window, received, text, [&] { (void)std::system(command.c_str()); }));
        }
    }
    return 0;
}
