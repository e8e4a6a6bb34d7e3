// The dictation's listening path on its own: the real capture on the default microphone feeding
// the real segmenter, segments dropped, for the number of seconds given; then it stops as a
// dictation does and prints the chunks and segments it saw.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/audio/capture.h"
#include "engine/segmenter/segmenter.h"

int main(int argc, char** argv) {
    namespace audio = vormel::engine::audio;
    namespace seg = vormel::engine::segmenter;
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    auto started = audio::StreamingCapture::start();
    if (!started) {
        std::fprintf(stderr, "capture: %s\n", started.error().detail().c_str());
        return 1;
    }
    auto& [capture, chunks] = *started;
    std::size_t segments = 0;
    std::thread session([&segments, receiver = std::move(chunks)]() mutable {
        (void)seg::run_streaming_session(
            [&segments](seg::RawSegment, seg::SessionSummary&) { ++segments; },
            std::move(receiver));
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    capture.raise_stop();
    const auto joined = capture.join();
    session.join();
    std::printf("segments %zu\n", segments);
    return joined ? 0 : 1;
}
