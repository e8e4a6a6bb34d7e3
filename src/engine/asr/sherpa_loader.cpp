// The sherpa-onnx C API, opened at its first call rather than when the program starts: the two
// libraries (onnxruntime with them) cost start-up time and memory that only dictation needs.
// Each function declared in sherpa_c_api.h is defined here and forwards to the library's own.
// The library is looked up like a linked one: the program's rpath ($ORIGIN/../lib installed,
// the sherpa-onnx folder in the build tree), so both layouts keep working unchanged.
#include "common/lazy_library.h"
#include "engine/asr/sherpa_c_api.h"

namespace vormel::engine::asr {
namespace {

using Sherpa = LazyLibraryOf<"libsherpa-onnx-c-api.so", "[engine::asr] ">;

// The functions are used together or not at all: a library that lacks one is not there.
struct Functions : FunctionTable {
    LibraryFunction<const char* (*)(void)> version{*this, "SherpaOnnxGetVersionStr"};
    LibraryFunction<const char* (*)(void)> git_sha1{*this, "SherpaOnnxGetGitSha1"};
    LibraryFunction<decltype(&SherpaOnnxCreateOfflineRecognizer)> create_recognizer{
        *this, "SherpaOnnxCreateOfflineRecognizer"};
    LibraryFunction<decltype(&SherpaOnnxDestroyOfflineRecognizer)> destroy_recognizer{
        *this, "SherpaOnnxDestroyOfflineRecognizer"};
    LibraryFunction<decltype(&SherpaOnnxCreateOfflineStream)> create_stream{
        *this, "SherpaOnnxCreateOfflineStream"};
    LibraryFunction<decltype(&SherpaOnnxCreateOfflineStreamWithHotwords)>
        create_stream_with_hotwords{*this, "SherpaOnnxCreateOfflineStreamWithHotwords"};
    LibraryFunction<decltype(&SherpaOnnxDestroyOfflineStream)> destroy_stream{
        *this, "SherpaOnnxDestroyOfflineStream"};
    LibraryFunction<decltype(&SherpaOnnxAcceptWaveformOffline)> accept_waveform{
        *this, "SherpaOnnxAcceptWaveformOffline"};
    LibraryFunction<decltype(&SherpaOnnxDecodeOfflineStream)> decode{
        *this, "SherpaOnnxDecodeOfflineStream"};
    LibraryFunction<decltype(&SherpaOnnxGetOfflineStreamResultAsJson)> result_json{
        *this, "SherpaOnnxGetOfflineStreamResultAsJson"};
    LibraryFunction<decltype(&SherpaOnnxDestroyOfflineStreamResultJson)> destroy_result_json{
        *this, "SherpaOnnxDestroyOfflineStreamResultJson"};
};

// The library's functions, or nothing when it or any of them is missing.
const Functions* library() {
    const auto& found = Sherpa::functions<Functions>();
    return found ? *found : nullptr;
}

}  // namespace
}  // namespace vormel::engine::asr

using vormel::engine::asr::library;

// Without the library there is no recognizer: creation answers NULL (which the engine reports as
// its model error), and nothing else can have been handed a recognizer or a stream.
extern "C" {

const char* SherpaOnnxGetVersionStr(void) {
    return library() != nullptr ? library()->version() : "unavailable";
}

const char* SherpaOnnxGetGitSha1(void) {
    return library() != nullptr ? library()->git_sha1() : "unavailable";
}

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config) {
    return library() != nullptr ? library()->create_recognizer(config) : nullptr;
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer) {
    if (recognizer != nullptr && library() != nullptr)
        library()->destroy_recognizer(recognizer);
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer) {
    return library() != nullptr ? library()->create_stream(recognizer) : nullptr;
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStreamWithHotwords(
    const SherpaOnnxOfflineRecognizer* recognizer, const char* hotwords) {
    return library() != nullptr ? library()->create_stream_with_hotwords(recognizer, hotwords)
                                : nullptr;
}

void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream) {
    if (stream != nullptr && library() != nullptr)
        library()->destroy_stream(stream);
}

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n) {
    if (library() != nullptr)
        library()->accept_waveform(stream, sample_rate, samples, n);
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream) {
    if (library() != nullptr)
        library()->decode(recognizer, stream);
}

const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream) {
    return library() != nullptr ? library()->result_json(stream) : nullptr;
}

void SherpaOnnxDestroyOfflineStreamResultJson(const char* json) {
    if (json != nullptr && library() != nullptr)
        library()->destroy_result_json(json);
}

}  // extern "C"
