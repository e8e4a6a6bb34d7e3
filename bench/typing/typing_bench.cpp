// Characters per second typed into a GTK text field of another process, ours beside `xdotool type`
// on the same window in the same run, for ASCII, for mixed non-ASCII text and for Greek and
// Cyrillic under a layout that has neither (setxkbmap us, the private desktop's default). A run
// counts as arrived only when the field holds the text exactly. Run it inside
// tests/support/private-world; with --ours-only it leaves `xdotool type` out (for runs of two
// builds side by side).
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"

namespace {

using Clock = std::chrono::steady_clock;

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

struct Result {
    double seconds = 0;
    bool exact = false;
};

template <class Type>
Result measure(vormel::test_support::TextWindow& window, const std::string& text, Type type) {
    window.clear();
    const auto start = Clock::now();
    type();
    const bool exact = window.wait_for_text(text, std::chrono::seconds(60)) == text;
    return {std::chrono::duration<double>(Clock::now() - start).count(), exact};
}

void report(const char* who, const char* what, std::size_t n, const Result& r) {
    std::printf("%-24s %-14s %5zu chars  %7.3f s  %8.1f chars/s  %s\n", who, what, n, r.seconds,
                double(n) / r.seconds, r.exact ? "exact" : "NOT EXACT");
}

}  // namespace

int main(int argc, char** argv) {
    const bool ours_only = argc > 1 && std::string(argv[1]) == "--ours-only";
    vormel::test_support::TextWindow window;
    if (window.xid() == 0) {
        std::fprintf(stderr, "the text window did not start (run inside private-world)\n");
        return 1;
    }
    std::system(("xdotool windowfocus --sync " + std::to_string(window.xid())).c_str());

    const std::string ascii = repeat_to("The quick brown fox jumps over the lazy dog. ", 400);
    const std::string other = repeat_to("Grüße ÜÉÑ – Ωμέγα Привет 日本語 😀 ", 400);
    // More letters than the keymap has spare keycodes: borrowed keycodes are mapped anew.
    const std::string greek = repeat_to("Ξεσκεπάζω την ψυχοφθόρα βδελυγμία, γράφει ο Ζήνων. ", 400);
    const std::string cyrillic =
        repeat_to("Съешь же ещё этих мягких французских булок, да выпей чаю. ", 400);
    // Both at once: more letters than two symbols on every spare keycode can hold.
    const std::string both = repeat_to(
        "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία. Съешь же ещё этих мягких французских булок. ", 400);
    auto keyboard = vormel::platform::keyboard::linux_keyboard();
    const std::string file = "/tmp/vormel-typing-bench-" + std::to_string(getpid()) + ".txt";

    for (const auto& [what, text] :
         {std::pair{"ASCII", ascii}, std::pair{"non-ASCII", other}, std::pair{"Greek", greek},
          std::pair{"Cyrillic", cyrillic}, std::pair{"Greek+Cyrillic", both}}) {
        const std::size_t n = characters(text);
        report("vormel", what, n, measure(window, text, [&] {
                   vormel::engine::typing::insert_unicode(*keyboard, text);
               }));
        if (ours_only)
            continue;
        std::ofstream(file, std::ios::trunc) << text;
        for (const char* delay : {"12", "1"}) {
            const std::string command =
                std::string("xdotool type --delay ") + delay + " --file " + file;
            const std::string who = std::string("xdotool --delay ") + delay;
            report(who.c_str(), what, n,
                   measure(window, text, [&] { std::system(command.c_str()); }));
        }
    }
    std::remove(file.c_str());
    return 0;
}
