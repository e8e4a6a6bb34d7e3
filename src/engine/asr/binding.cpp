#include "engine/asr/binding.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/log.h"
#include "common/utf8.h"
#include "engine/asr/hotwords.h"
#include "engine/asr/text.h"

namespace vormel::engine::asr {
namespace {

const char* or_null(const std::string& text) {
    return text.empty() ? nullptr : text.c_str();
}

std::expected<std::string, EngineError> utf8_path(const std::filesystem::path& path) {
    if (!is_valid_utf8(path.native())) {
        return std::unexpected(
            EngineError::model_setup(fmt::format("non-UTF-8 model path: {}", display_form(path))));
    }
    return path.native();
}

// The library writes the text with only '"' and '\\' escaped; raw control characters inside a
// string would make the JSON unreadable, so they are escaped here first.
std::string escape_raw_controls(std::string_view json) {
    std::string out;
    out.reserve(json.size());
    bool in_string = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (in_string && c == '\\' && i + 1 < json.size()) {
            out += c;
            out += json[++i];
            continue;
        }
        if (c == '"')
            in_string = !in_string;
        if (in_string && static_cast<unsigned char>(c) < 0x20) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::string contract_mismatches(const model_download::ResolvedModel& model) {
    std::string joined;
    const auto add = [&](std::string text) {
        if (!joined.empty())
            joined += "; ";
        joined += text;
    };
    const auto& f = model.features;
    if (model.model_type != kModelType) {
        add(fmt::format("model_type {} != {}", quoted_form(model.model_type),
                        quoted_form(kModelType)));
    }
    if (f.sample_rate != kSampleRate) {
        add(fmt::format("sample_rate {} != {}", f.sample_rate, kSampleRate));
    }
    if (f.feat_dim != kFeatureDim)
        add(fmt::format("feature_dim {} != {}", f.feat_dim, kFeatureDim));
    if (f.normalize_type != kNormalizeType) {
        add(fmt::format("normalize_type {} != {}", quoted_form(f.normalize_type),
                        quoted_form(kNormalizeType)));
    }
    return joined;
}

std::expected<RecognizerPlan, EngineError> plan_for(const model_download::ResolvedModel& model,
                                                    bool hotwords) {
    RecognizerPlan plan;
    plan.hotwords = hotwords;
    std::string* fields[] = {&plan.encoder, &plan.decoder, &plan.joiner, &plan.tokens};
    const std::filesystem::path* paths[] = {&model.encoder, &model.decoder, &model.joiner,
                                            &model.tokens};
    for (std::size_t i = 0; i < 4; ++i) {
        auto text = utf8_path(*paths[i]);
        if (!text)
            return std::unexpected(text.error());
        *fields[i] = std::move(*text);
    }
    if (hotwords) {
        auto text = utf8_path(bpe_vocab_beside(model.tokens));
        if (!text)
            return std::unexpected(text.error());
        plan.bpe_vocab = std::move(*text);
    }
    return plan;
}

unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

int recognizer_threads(unsigned cpus) {
    constexpr unsigned kThreads = 4;
    return static_cast<int>(cpus == 0 ? kThreads : std::min(cpus, kThreads));
}

SherpaOnnxOfflineRecognizerConfig config_for(const RecognizerPlan& plan, unsigned cpus) {
    SherpaOnnxOfflineRecognizerConfig config;
    std::memset(&config, 0, sizeof config);  // zero is the library's default for every field
    config.feat_config.sample_rate = kSampleRate;
    config.feat_config.feature_dim = kFeatureDim;
    auto& model = config.model_config;
    model.transducer.encoder = or_null(plan.encoder);
    model.transducer.decoder = or_null(plan.decoder);
    model.transducer.joiner = or_null(plan.joiner);
    model.tokens = or_null(plan.tokens);
    model.num_threads = recognizer_threads(cpus);
    model.debug = 0;
    model.provider = "cpu";
    model.model_type = kModelType.data();
    config.max_active_paths = 4;
    config.blank_penalty = 0.0f;
    config.lm_config.scale = 1.0f;
    if (plan.hotwords) {
        model.modeling_unit = "bpe";
        model.bpe_vocab = or_null(plan.bpe_vocab);
        config.decoding_method = "modified_beam_search";
        config.hotwords_score = 1.5f;
    } else {
        config.decoding_method = "greedy_search";
    }
    return config;
}

RecognizerHandle create_recognizer(const RecognizerPlan& plan) {
    const SherpaOnnxOfflineRecognizerConfig config = config_for(plan);
    try {
        return RecognizerHandle(SherpaOnnxCreateOfflineRecognizer(&config));
    } catch (const std::exception& e) {
        log("[engine::asr] recognizer creation failed: {}", e.what());
    } catch (...) {
        log("[engine::asr] recognizer creation failed");
    }
    return nullptr;
}

std::expected<std::string, std::string> decode_samples(
    const SherpaOnnxOfflineRecognizer* recognizer, std::span<const float> samples,
    std::string_view hotwords_text) {
    // Decoding a stream without samples throws inside the library.
    if (samples.empty() || recognizer == nullptr)
        return std::string();
    try {
        const std::string hotwords(hotwords_text);
        StreamHandle stream(hotwords.empty() ? SherpaOnnxCreateOfflineStream(recognizer)
                                             : SherpaOnnxCreateOfflineStreamWithHotwords(
                                                   recognizer, hotwords.c_str()));
        if (!stream)
            return std::unexpected(std::string("no stream"));
        // The library takes a 32-bit count per call and appends what it is given.
        constexpr std::size_t kMaxChunk = std::numeric_limits<std::int32_t>::max();
        for (std::size_t at = 0; at < samples.size(); at += kMaxChunk) {
            const std::size_t n = std::min(kMaxChunk, samples.size() - at);
            SherpaOnnxAcceptWaveformOffline(stream.get(), kSampleRate, samples.data() + at,
                                            static_cast<std::int32_t>(n));
        }
        SherpaOnnxDecodeOfflineStream(recognizer, stream.get());
        ResultJsonHandle json(SherpaOnnxGetOfflineStreamResultAsJson(stream.get()));
        return json ? text_of_result(json.get()) : std::string();
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown failure"));
    }
}

std::string text_of_result(std::string_view json) {
    const auto parsed = nlohmann::json::parse(escape_raw_controls(json), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object())
        return {};
    const auto text = parsed.find("text");
    if (text == parsed.end() || !text->is_string())
        return {};
    return text->get<std::string>();
}

}  // namespace vormel::engine::asr
