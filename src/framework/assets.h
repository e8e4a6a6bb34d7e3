// The embedded web UI: request paths mapped to brotli-compressed file contents, built into the
// executable at build time and served by the page protocol.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vormel::framework {

struct EmbeddedAsset {
    std::string_view path;                  // request path with a leading "/", e.g. "/index.html"
    std::span<const std::uint8_t> brotli;   // the file's bytes, brotli-compressed
};

struct AssetTable {
    std::span<const EmbeddedAsset> files;   // sorted by path
    std::string_view script_hash;           // the page script's hash in policy-source form
};

}  // namespace vormel::framework
