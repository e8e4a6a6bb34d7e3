#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vormel::assets_test {

/// The decompressed bytes, or nothing when `compressed` is not one complete brotli stream.
std::optional<std::vector<std::uint8_t>> brotli_decompress(
    std::span<const std::uint8_t> compressed);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& file);

inline std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

}  // namespace vormel::assets_test
