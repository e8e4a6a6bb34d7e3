// A program that ends through runtime::end_process with status 7 while a task on the blocking
// pool hashes with OpenSSL all along. Its exit-time handler, set before OpenSSL sets itself up,
// would run after OpenSSL's own teardown and hold the end until the task has hashed once more:
// a teardown under the task cannot go unseen. A digest that fails ends it with status 3.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "platform/sha256/sha256.h"
#include "runtime/runtime.h"

namespace {

constexpr std::string_view kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::atomic<unsigned> g_rounds{0};

void hold_the_end_for_one_more_round() {
    const unsigned seen = g_rounds.load();
    for (int waited = 0; waited < 2000 && g_rounds.load() == seen; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

int main() {
    std::atexit(&hold_the_end_for_one_more_round);
    vormel::runtime::spawn_blocking([] {
        for (;;) {
            if (vormel::platform::sha256::hex_digest("abc") != kAbcDigest) {
                std::fputs("end probe: a digest failed while the program ended\n", stderr);
                std::_Exit(3);
            }
            g_rounds.fetch_add(1);
        }
    });
    while (g_rounds.load() < 2)
        std::this_thread::yield();
    vormel::runtime::end_process(7);
}
