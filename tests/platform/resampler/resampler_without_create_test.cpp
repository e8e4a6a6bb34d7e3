// Run with a libsoxr that lacks soxr_create ahead of the system's: no resampler can be made, and
// that is told apart from a pair of rates the library refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/resampler/resampler.h"

namespace vormel::platform::resampler {
namespace {

TEST(ResamplerWithoutItsLibrary, AMissingFunctionMakesNoResamplerAndIsLoggedOnce) {
    testing::internal::CaptureStderr();
    const auto first = FixedRatioResampler::create(48000, 16000, 1024);
    const auto second = FixedRatioResampler::create(44100, 16000, 1024);
    const std::string logged = testing::internal::GetCapturedStderr();
    const std::string why = "cannot load libsoxr.so.0: missing soxr_create";
    for (const auto* made : {&first, &second}) {
        ASSERT_FALSE(made->has_value());
        EXPECT_EQ(made->error().kind, ResamplerError::Kind::Unavailable);
        EXPECT_EQ(made->error().text, why);
    }
    EXPECT_EQ(logged, "resampler: " + why + "\n");
    // A rate of zero is still refused as such, before the library is asked.
    const auto zero = FixedRatioResampler::create(0, 16000, 1024);
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().kind, ResamplerError::Kind::Refused);
}

}  // namespace
}  // namespace vormel::platform::resampler
