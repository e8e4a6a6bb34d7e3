// The sherpa-onnx C API, opened at its first call rather than when the program starts: the two
// libraries (onnxruntime with them) cost start-up time and memory that only dictation needs.
// Each function declared in sherpa_c_api.h is defined here and forwards to the library's own.
// The library is looked up like a linked one: the program's rpath ($ORIGIN/../lib installed,
// the sherpa-onnx folder in the build tree), so both layouts keep working unchanged.
#include <dlfcn.h>

#include <string>

#include "common/log.h"
#include "engine/asr/sherpa_c_api.h"

namespace vormel::engine::asr {
namespace {

constexpr const char* kLibrary = "libsherpa-onnx-c-api.so";

struct Library {
    const char* (*version)(void) = nullptr;
    const char* (*git_sha1)(void) = nullptr;
    decltype(&SherpaOnnxCreateOfflineRecognizer) create_recognizer = nullptr;
    decltype(&SherpaOnnxDestroyOfflineRecognizer) destroy_recognizer = nullptr;
    decltype(&SherpaOnnxCreateOfflineStream) create_stream = nullptr;
    decltype(&SherpaOnnxCreateOfflineStreamWithHotwords) create_stream_with_hotwords = nullptr;
    decltype(&SherpaOnnxDestroyOfflineStream) destroy_stream = nullptr;
    decltype(&SherpaOnnxAcceptWaveformOffline) accept_waveform = nullptr;
    decltype(&SherpaOnnxDecodeOfflineStream) decode = nullptr;
    decltype(&SherpaOnnxGetOfflineStreamResultAsJson) result_json = nullptr;
    decltype(&SherpaOnnxDestroyOfflineStreamResultJson) destroy_result_json = nullptr;
    std::string error;  // empty when every function was found

    bool loaded() const { return error.empty(); }
};

template <class F>
bool find(void* handle, const char* name, F& slot, std::string& error) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (slot == nullptr && error.empty())
        error = std::string("missing ") + name;
    return slot != nullptr;
}

Library open_library() {
    Library lib;
    // Kept open for the life of the process: recognizers outlive any one caller.
    void* handle = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lib.error = why != nullptr ? why : kLibrary;
        log("[engine::asr] cannot load {}: {}", kLibrary, lib.error);
        return lib;
    }
    std::string& e = lib.error;
    find(handle, "SherpaOnnxGetVersionStr", lib.version, e);
    find(handle, "SherpaOnnxGetGitSha1", lib.git_sha1, e);
    find(handle, "SherpaOnnxCreateOfflineRecognizer", lib.create_recognizer, e);
    find(handle, "SherpaOnnxDestroyOfflineRecognizer", lib.destroy_recognizer, e);
    find(handle, "SherpaOnnxCreateOfflineStream", lib.create_stream, e);
    find(handle, "SherpaOnnxCreateOfflineStreamWithHotwords", lib.create_stream_with_hotwords, e);
    find(handle, "SherpaOnnxDestroyOfflineStream", lib.destroy_stream, e);
    find(handle, "SherpaOnnxAcceptWaveformOffline", lib.accept_waveform, e);
    find(handle, "SherpaOnnxDecodeOfflineStream", lib.decode, e);
    find(handle, "SherpaOnnxGetOfflineStreamResultAsJson", lib.result_json, e);
    find(handle, "SherpaOnnxDestroyOfflineStreamResultJson", lib.destroy_result_json, e);
    if (!lib.loaded()) {
        log("[engine::asr] cannot load {}: {}", kLibrary, lib.error);
        dlclose(handle);
        return Library{.error = e};
    }
    return lib;
}

const Library& library() {
    static const Library lib = open_library();  // once, whichever thread asks first
    return lib;
}

}  // namespace
}  // namespace vormel::engine::asr

using vormel::engine::asr::library;

// Without the library there is no recognizer: creation answers NULL (which the engine reports as
// its model error), and nothing else can have been handed a recognizer or a stream.
extern "C" {

const char* SherpaOnnxGetVersionStr(void) {
    return library().loaded() ? library().version() : "unavailable";
}

const char* SherpaOnnxGetGitSha1(void) {
    return library().loaded() ? library().git_sha1() : "unavailable";
}

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config) {
    return library().loaded() ? library().create_recognizer(config) : nullptr;
}

void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer) {
    if (recognizer != nullptr && library().loaded())
        library().destroy_recognizer(recognizer);
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer) {
    return library().loaded() ? library().create_stream(recognizer) : nullptr;
}

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStreamWithHotwords(
    const SherpaOnnxOfflineRecognizer* recognizer, const char* hotwords) {
    return library().loaded() ? library().create_stream_with_hotwords(recognizer, hotwords)
                              : nullptr;
}

void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream) {
    if (stream != nullptr && library().loaded())
        library().destroy_stream(stream);
}

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n) {
    if (library().loaded())
        library().accept_waveform(stream, sample_rate, samples, n);
}

void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream) {
    if (library().loaded())
        library().decode(recognizer, stream);
}

const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream) {
    return library().loaded() ? library().result_json(stream) : nullptr;
}

void SherpaOnnxDestroyOfflineStreamResultJson(const char* json) {
    if (json != nullptr && library().loaded())
        library().destroy_result_json(json);
}

}  // extern "C"
