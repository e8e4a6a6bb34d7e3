// The capture on the private world's real sound server and its virtual microphone.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/audio/capture.h"

namespace vormel::engine::audio {
namespace {

using std::chrono::milliseconds;

int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(CaptureOnTheSoundServer, DeliversMonoChunksAtTheSourceRateAndStopsPromptly) {
    auto started = StreamingCapture::start();
    ASSERT_TRUE(started.has_value()) << started.error().detail();
    auto& [capture, receiver] = *started;
    // Ten chunks are 100 ms of audio; the generous deadline only catches a stream that never
    // delivers (a loaded machine may start the stream late).
    std::size_t chunks = 0;
    const auto until = std::chrono::steady_clock::now() + milliseconds(5000);
    while (chunks < 10 && std::chrono::steady_clock::now() < until) {
        if (auto chunk = receiver.recv_for(milliseconds(100))) {
            ++chunks;
            EXPECT_EQ(chunk->sample_rate, 48000u);
            EXPECT_EQ(chunk->samples.size(), 480u);
        }
    }
    EXPECT_GE(chunks, 10u);

    const auto before = std::chrono::steady_clock::now();
    capture.raise_stop();
    ASSERT_TRUE(capture.join().has_value());
    const auto took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before);
    std::printf("stop flag to joined capture thread: %.1f ms\n", took.count());
    // 20 ms of polling plus the stream's teardown; the bound only catches a hang.
    EXPECT_LT(took.count(), 2000.0);
    EXPECT_TRUE(receiver.senders_gone());
    while (receiver.recv().has_value()) {
    }
}

TEST(CaptureOnTheSoundServer, UnsupportedDefaultSourceFormatFailsTheStart) {
    const std::string module =
        output_of("pactl load-module module-null-sink sink_name=wide format=s32le rate=44100");
    ASSERT_FALSE(module.empty());
    ASSERT_EQ(run("pactl set-default-source wide.monitor"), 0);
    const auto started = StreamingCapture::start();
    run("pactl set-default-source vmic");
    run("pactl unload-module " + module);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(),
              EngineError::capture_failed("unsupported input sample format s32le"));
}

TEST(CaptureOnTheSoundServer, NoServerFailsTheStartWithNoDefaultInputDevice) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vormel-no-server", 1);
    const auto started = StreamingCapture::start();
    ::unsetenv("PULSE_SERVER");
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), EngineError::capture_failed("no default input device"));
}

// The server killing the stream is one stderr line; the capture thread waits for its flag and
// then ends normally.
TEST(CaptureOnTheSoundServer, KilledStreamIsLoggedAndTheCaptureStillEndsCleanly) {
    testing::internal::CaptureStderr();
    auto started = StreamingCapture::start();
    ASSERT_TRUE(started.has_value());
    auto& [capture, receiver] = *started;
    ASSERT_TRUE(receiver.recv_for(milliseconds(2000)).has_value());
    const std::string index =
        output_of("pactl list short source-outputs | grep protocol-native | cut -f1 | head -n1");
    ASSERT_FALSE(index.empty());
    ASSERT_EQ(run("pacmd kill-source-output " + index + " >/dev/null"), 0);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_FALSE(receiver.senders_gone());
    capture.raise_stop();
    const auto joined = capture.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(joined.has_value());
    EXPECT_EQ(err, "[engine::capture] stream error: Entity killed\n");
}

}  // namespace
}  // namespace vormel::engine::audio
