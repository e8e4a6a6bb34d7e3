// libsoxr is opened when the first resampler is made, not when the program starts. Its own
// executable: the test must run before anything in the process has made a resampler.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/resampler/resampler.h"
#include "support/mapped_library.h"

namespace vormel::platform::resampler {
namespace {

using vormel::test_support::mapped;

TEST(SoxrLoader, TheLibraryLoadsWithTheFirstResampler) {
    EXPECT_FALSE(mapped("libsoxr"));
    auto resampler = FixedRatioResampler::create(48000, 16000, 4800);
    ASSERT_TRUE(resampler.has_value()) << resampler.error().text;
    EXPECT_TRUE(mapped("libsoxr"));
}

}  // namespace
}  // namespace vormel::platform::resampler
