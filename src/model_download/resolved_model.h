// The records the model store hands to the engine.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vormel::model_download {

// The model the engine dictates with and the download installs first.
inline constexpr std::string_view kDefaultModelId = "parakeet-tdt-0.6b-v3-int8";

// A model's acoustic front-end contract (manifest keys sampleRate, featDim, normalizeType).
struct Features {
    std::int32_t sample_rate = 0;
    std::int32_t feat_dim = 0;
    std::string normalize_type;
    bool operator==(const Features&) const = default;
};

// An installed model: produced only when its installation record names it and its four files
// exist as regular files of the recorded sizes.
struct ResolvedModel {
    std::string id;
    std::filesystem::path encoder;
    std::filesystem::path decoder;
    std::filesystem::path joiner;
    std::filesystem::path tokens;
    std::string model_type;
    Features features;
    // The record's completion time: a model installed again is proven loadable again.
    std::string installed_at;
    bool operator==(const ResolvedModel&) const = default;
};

}  // namespace vormel::model_download
