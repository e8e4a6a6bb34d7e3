#include "engine/asr/recognizer.h"

#include <fmt/format.h>

namespace vormel::engine::asr {

std::expected<Recognizer, EngineError> build(const model_download::ResolvedModel& model,
                                             bool hotwords, LoadCheck& check,
                                             std::string_view installed_at) {
    if (std::string mismatches = contract_mismatches(model); !mismatches.empty()) {
        return std::unexpected(EngineError::model_contract(std::move(mismatches)));
    }
    auto plan = plan_for(model, hotwords);
    if (!plan)
        return std::unexpected(plan.error());
    const auto refused = [] { return EngineError::model_setup(std::string(kCreateRefused)); };
    const auto loads = check.files_load(*plan, installed_at);
    if (!loads)
        return std::unexpected(EngineError::load_check_unavailable(loads.error()));
    if (!*loads)
        return std::unexpected(refused());
    RecognizerHandle handle = create_recognizer(*plan);
    if (!handle)
        return std::unexpected(refused());
    return Recognizer(std::move(handle), hotwords);
}

std::expected<std::string, EngineError> Recognizer::decode(std::span<const float> samples,
                                                           std::string_view hotwords_text) const {
    // A per-stream hotwords text on a greedy recognizer can crash the library.
    auto text = decode_samples(handle_.get(), samples, hotwords_ ? hotwords_text : "");
    if (!text) {
        return std::unexpected(
            EngineError::decode_failed(fmt::format("sherpa decode failed: {}", text.error())));
    }
    return std::move(*text);
}

}  // namespace vormel::engine::asr
