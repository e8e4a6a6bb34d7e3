// sherpa-onnx is opened at its first call, not when the program starts. Its own executable: the
// first test must run before anything in the process has called into the library.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "engine/asr/sherpa_c_api.h"
#include "support/mapped_library.h"

namespace {

using vormel::test_support::mapped;

TEST(SherpaLoader, TheLibrariesLoadAtTheFirstCallAndAnswerThroughIt) {
    EXPECT_FALSE(mapped("libsherpa-onnx-c-api.so"));
    EXPECT_FALSE(mapped("libonnxruntime.so"));
    EXPECT_EQ(std::string(SherpaOnnxGetVersionStr()), "1.13.4");
    EXPECT_EQ(std::string(SherpaOnnxGetGitSha1()), "14280725");
    EXPECT_TRUE(mapped("libsherpa-onnx-c-api.so"));
    EXPECT_TRUE(mapped("libonnxruntime.so"));
    // The library's own checks answer through the loader: a config naming no files is refused.
    SherpaOnnxOfflineRecognizerConfig config{};
    EXPECT_EQ(SherpaOnnxCreateOfflineRecognizer(&config), nullptr);
    // Destroying nothing is allowed, as the library allows it.
    SherpaOnnxDestroyOfflineRecognizer(nullptr);
    SherpaOnnxDestroyOfflineStream(nullptr);
    SherpaOnnxDestroyOfflineStreamResultJson(nullptr);
}

}  // namespace
