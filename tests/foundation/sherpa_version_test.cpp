#include <string_view>

#include <gtest/gtest.h>

extern "C" const char* SherpaOnnxGetVersionStr(void);

TEST(SherpaOnnx, LinkedLibraryIsThePinnedVersion) {
    EXPECT_EQ(std::string_view(SherpaOnnxGetVersionStr()), "1.13.4");
}
