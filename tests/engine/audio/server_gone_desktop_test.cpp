// The sound server going away under a running capture. A binary of its own: afterwards the
// private world's server accepts no clients.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/audio/capture.h"

namespace vormel::engine::audio {
namespace {

using std::chrono::milliseconds;

TEST(CaptureOnTheSoundServer, ServerGoneIsLoggedThenTheNextStartFindsNoDevice) {
    testing::internal::CaptureStderr();
    auto started = StreamingCapture::start();
    ASSERT_TRUE(started.has_value()) << started.error().detail();
    auto& [capture, receiver] = *started;
    ASSERT_TRUE(receiver.recv_for(milliseconds(2000)).has_value());
    // Unloading the protocol module cuts every client off, as a crashed server would.
    ASSERT_EQ(std::system("pactl unload-module module-native-protocol-unix"), 0);
    std::this_thread::sleep_for(milliseconds(300));
    capture.raise_stop();
    const auto joined = capture.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(joined.has_value());
    EXPECT_EQ(err, "[engine::capture] stream error: Connection terminated\n");

    const auto again = StreamingCapture::start();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), EngineError::capture_failed("no default input device"));
}

}  // namespace
}  // namespace vormel::engine::audio
