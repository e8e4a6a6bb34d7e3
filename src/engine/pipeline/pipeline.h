// The segment recognition pipeline: one finished speech segment in, its text typed into the
// focused application and announced, the dictation's summary updated. Runs on the session thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "engine/error.h"
#include "engine/phase.h"
#include "engine/segmenter/segmenter.h"
#include "framework/app.h"
#include "model_download/resolved_model.h"
#include "platform/keyboard/keyboard.h"
#include "platform/permissions/permissions.h"
#include "settings/document.h"

namespace vormel::engine::pipeline {

inline constexpr std::uint32_t kRecognitionRate = 16000;
// 0.1 s at 16 kHz: anything shorter is not speech worth decoding.
inline constexpr std::size_t kShortestSegment = 1600;
inline constexpr std::size_t kResamplerChunk = 1024;
// The engine dictates with the model the download installs first.
using model_download::kDefaultModelId;
// How long a finished text waits for another client to let go of the keyboard before it is
// given up as a secure-input failure: long enough for a menu or a passing prompt to be closed,
// short enough that the text does not land long after the user has moved on, and well inside
// the ~20 s of audio the chunk channel holds while the session thread waits.
inline constexpr std::chrono::milliseconds kKeyboardWait{5000};

// A loaded offline recognizer and the hotword mode it was built for.
class SpeechRecognizer {
  public:
    virtual ~SpeechRecognizer() = default;
    virtual bool hotwords() const = 0;
    // The text of 16 kHz mono samples; the hotwords text is used only in hotword mode.
    virtual std::expected<std::string, EngineError> decode(std::span<const float> samples,
                                                           std::string_view hotwords_text) = 0;
};

// Builds recognizers; called with the recognizer slot locked, so one build at a time.
class RecognizerFactory {
  public:
    virtual ~RecognizerFactory() = default;
    virtual std::expected<std::unique_ptr<SpeechRecognizer>, EngineError> build(
        const framework::App& app, const model_download::ResolvedModel& model, bool hotwords) = 0;
};

// sherpa-onnx recognizers. Model files are first proven to load in a child process (the probe
// helper; by default the one beside the running executable), whose verdicts are kept in the
// application's cache directory.
std::shared_ptr<RecognizerFactory> sherpa_recognizers(
    std::optional<std::filesystem::path> probe_helper = std::nullopt);

// The cached recognizer, kept across dictations; null when none was built yet.
using RecognizerSlot = Guarded<std::unique_ptr<SpeechRecognizer>>;

// What the session thread owns for one dictation.
struct StreamingContext {
    framework::App app;
    settings::TextSettings text;          // as the settings were when the dictation started
    std::vector<std::string> vocabulary;  // the custom vocabulary, cleaned
    std::shared_ptr<RecognizerSlot> recognizer;
    std::shared_ptr<PhaseByte> phase;
    std::shared_ptr<platform::permissions::Permissions> permissions;
    std::shared_ptr<platform::keyboard::Keyboard> keyboard;
    std::shared_ptr<RecognizerFactory> recognizers;
    std::chrono::milliseconds keyboard_wait = kKeyboardWait;
};

// The default model in the models root; nothing when the root is unset or the model not
// installed.
std::optional<model_download::ResolvedModel> default_model();

// Mono samples at `from` Hz brought to `to` Hz: n = len x to / from samples at most. NoSpeech
// when there are no samples or fewer than 1600 come out; CaptureFailed when any is not finite.
// A pair of rates the resampler refuses passes the samples through unchanged; a resampler that
// cannot be made at all (its library missing) is CaptureFailed.
std::expected<std::vector<float>, EngineError> prepare_for_recognizer(
    std::span<const float> samples, std::uint32_t from, std::uint32_t to);

// Recognises one segment and types its text; every outcome goes into `summary` and out as
// reports. A failure is recorded and reported, and the dictation goes on.
void handle_segment(const StreamingContext& context, segmenter::RawSegment segment,
                    segmenter::SessionSummary& summary);

}  // namespace vormel::engine::pipeline
