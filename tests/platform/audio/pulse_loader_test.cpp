// libpulse is opened when the microphone is first looked for, not when the program starts. Its
// own executable: the test must run before anything in the process has reached the sound server.
// Runs in the private world, whose server has the virtual microphone as its default source.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/audio/audio_input.h"
#include "support/mapped_library.h"

namespace vormel::platform::audio {
namespace {

using vormel::test_support::mapped;

TEST(PulseLoader, TheLibraryLoadsWhenTheMicrophoneIsFirstLookedFor) {
    auto host = default_host();
    EXPECT_FALSE(mapped("libpulse"));
    auto device = host->default_input_device();
    EXPECT_TRUE(mapped("libpulse"));
    ASSERT_NE(device, nullptr) << "the private world's server has a default source";
    EXPECT_TRUE(device->default_input_config().has_value());
}

}  // namespace
}  // namespace vormel::platform::audio
