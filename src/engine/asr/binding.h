// Owning wrappers over the sherpa-onnx C API and the recognizer configuration the engine uses.
// Every call into the library goes through here, and no exception of the library leaves it.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "engine/asr/sherpa_c_api.h"
#include "engine/error.h"
#include "model_download/resolved_model.h"

namespace vormel::engine::asr {

struct RecognizerDeleter {
    void operator()(const SherpaOnnxOfflineRecognizer* r) const {
        SherpaOnnxDestroyOfflineRecognizer(r);
    }
};
struct StreamDeleter {
    void operator()(const SherpaOnnxOfflineStream* s) const { SherpaOnnxDestroyOfflineStream(s); }
};
struct ResultJsonDeleter {
    void operator()(const char* json) const { SherpaOnnxDestroyOfflineStreamResultJson(json); }
};
using RecognizerHandle = std::unique_ptr<const SherpaOnnxOfflineRecognizer, RecognizerDeleter>;
using StreamHandle = std::unique_ptr<const SherpaOnnxOfflineStream, StreamDeleter>;
using ResultJsonHandle = std::unique_ptr<const char, ResultJsonDeleter>;

inline constexpr std::int32_t kSampleRate = 16000;
inline constexpr std::int32_t kFeatureDim = 80;
inline constexpr std::string_view kModelType = "nemo_transducer";
inline constexpr std::string_view kNormalizeType = "per_feature";
inline constexpr std::string_view kCreateRefused =
    "sherpa create returned None (bad model paths / contract)";

// The files and mode a recognizer is made from, paths as UTF-8 text. bpe_vocab is empty without
// hotwords.
struct RecognizerPlan {
    std::string encoder;
    std::string decoder;
    std::string joiner;
    std::string tokens;
    std::string bpe_vocab;
    bool hotwords = false;
    bool operator==(const RecognizerPlan&) const = default;
};

// The mismatches of the model's recorded contract, joined with "; "; empty when it fits.
std::string contract_mismatches(const model_download::ResolvedModel& model);

// The plan for a model; ModelSetup "non-UTF-8 model path: {}" for the first path that is not UTF-8.
std::expected<RecognizerPlan, EngineError> plan_for(const model_download::ResolvedModel& model,
                                                    bool hotwords);

// The CPUs this process may run on (its affinity mask); 0 when that cannot be read.
unsigned usable_cpus();

// Four decoding threads, but never more than there are CPUs to run them: on fewer CPUs the
// extra threads only spin and wait for each other, and take the CPU from the desktop that
// shows the result. 0 (not known) gives four.
int recognizer_threads(unsigned cpus);

// The whole configuration, zeroed first; its strings point into plan.
SherpaOnnxOfflineRecognizerConfig config_for(const RecognizerPlan& plan,
                                             unsigned cpus = usable_cpus());

// The library's recognizer for the plan; null when the library refuses or throws.
RecognizerHandle create_recognizer(const RecognizerPlan& plan);

// Feeds the 16 kHz samples to a new stream (with the hotwords text when it is not empty), decodes
// and returns the result's text. No samples: the empty text, nothing is decoded. An exception of
// the library comes back as its message.
std::expected<std::string, std::string> decode_samples(
    const SherpaOnnxOfflineRecognizer* recognizer, std::span<const float> samples,
    std::string_view hotwords_text);

// The "text" member of a result JSON; the empty text when there is none or it cannot be read.
std::string text_of_result(std::string_view json);

}  // namespace vormel::engine::asr
