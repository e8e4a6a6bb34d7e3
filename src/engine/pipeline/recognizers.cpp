#include <mutex>
#include <optional>

#include "engine/asr/load_check.h"
#include "engine/asr/recognizer.h"
#include "engine/pipeline/pipeline.h"

namespace vormel::engine::pipeline {

namespace {

class SherpaRecognizer final : public SpeechRecognizer {
  public:
    explicit SherpaRecognizer(asr::Recognizer recognizer) : recognizer_(std::move(recognizer)) {}
    bool hotwords() const override { return recognizer_.hotwords(); }
    std::expected<std::string, EngineError> decode(std::span<const float> samples,
                                                   std::string_view hotwords_text) override {
        return recognizer_.decode(samples, hotwords_text);
    }

  private:
    asr::Recognizer recognizer_;
};

class SherpaRecognizers final : public RecognizerFactory {
  public:
    explicit SherpaRecognizers(std::optional<std::filesystem::path> helper)
        : helper_(std::move(helper)) {}

    std::expected<std::unique_ptr<SpeechRecognizer>, EngineError> build(
        const framework::App& app, const model_download::ResolvedModel& model,
        bool hotwords) override {
        std::call_once(made_, [&] {
            auto cache = app.app_cache_dir();
            check_.emplace(helper_.value_or(asr::LoadCheck::helper_beside_executable()),
                           cache ? std::optional(*cache) : std::nullopt);
        });
        auto built = asr::build(model, hotwords, *check_, model.installed_at);
        if (!built)
            return std::unexpected(built.error());
        return std::make_unique<SherpaRecognizer>(std::move(*built));
    }

  private:
    std::optional<std::filesystem::path> helper_;
    std::once_flag made_;
    std::optional<asr::LoadCheck> check_;
};

}  // namespace

std::shared_ptr<RecognizerFactory> sherpa_recognizers(
    std::optional<std::filesystem::path> probe_helper) {
    return std::make_shared<SherpaRecognizers>(std::move(probe_helper));
}

}  // namespace vormel::engine::pipeline
