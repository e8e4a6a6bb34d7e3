// The offline recognizer of the engine: built from an installed model for one hotword mode, and
// used to turn one segment's 16 kHz samples into text.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/asr/binding.h"
#include "engine/asr/load_check.h"
#include "engine/error.h"
#include "model_download/resolved_model.h"

namespace vormel::engine::asr {

class Recognizer {
  public:
    Recognizer(Recognizer&&) noexcept = default;
    Recognizer& operator=(Recognizer&&) noexcept = default;

    // True when built for hotwords (modified beam search with the model's bpe.vocab).
    bool hotwords() const { return hotwords_; }

    // The text of one segment of 16 kHz mono samples in [-1, 1]. The hotwords text is used only
    // by a recognizer built for hotwords. No samples give the empty text without decoding; an
    // unreadable result is the empty text; a failure inside the library is DecodeFailed.
    std::expected<std::string, EngineError> decode(std::span<const float> samples,
                                                   std::string_view hotwords_text = {}) const;

  private:
    friend std::expected<Recognizer, EngineError> build(const model_download::ResolvedModel&, bool,
                                                        LoadCheck&, std::string_view);
    Recognizer(RecognizerHandle handle, bool hotwords)
        : handle_(std::move(handle)), hotwords_(hotwords) {}
    RecognizerHandle handle_;
    bool hotwords_;
};

// A recognizer for the model and hotword mode. ModelContract when the model is not a 16 kHz,
// 80-bin, per-feature normalised nemo_transducer; ModelSetup for a path that is not UTF-8, and
// "sherpa create returned None (bad model paths / contract)" whenever the files do not load:
// refused, throwing, or failing the child-process check that runs before the first in-process
// load of a given installation (installed_at: the installation record's completion time).
// LoadCheckUnavailable, with the reason, when that check's helper cannot be run.
// The process survives every damaged model folder.
std::expected<Recognizer, EngineError> build(const model_download::ResolvedModel& model,
                                             bool hotwords, LoadCheck& check,
                                             std::string_view installed_at = {});

}  // namespace vormel::engine::asr
