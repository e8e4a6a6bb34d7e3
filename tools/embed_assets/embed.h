// Builds the embedded asset table from a web UI build directory: every file brotli-compressed,
// sorted by request path, with the page script's hash in policy-source form.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::embed_assets {

struct Asset {
    std::string path;                  // request path with a leading "/"
    std::vector<std::uint8_t> brotli;  // the file's bytes, compressed
};

struct Table {
    std::vector<Asset> files;  // sorted by path, byte-wise
    std::string script_hash;   // "'sha256-" + base64 of the page script's SHA-256 + "'"
};

/// Compresses at the highest quality; the mode suits the file's extension (text, font, other).
std::expected<std::vector<std::uint8_t>, std::string> compress(std::string_view path,
                                                               std::span<const std::uint8_t> bytes);

/// The request path of the one module script that index.html loads.
std::expected<std::string, std::string> page_script_path(std::string_view index_html);

/// "'sha256-<base64>'": 53 characters.
std::string script_hash(std::span<const std::uint8_t> script);

/// Every regular file below `dist`, compressed; fails with a readable reason when dist/ holds no
/// web UI build or index.html does not name exactly one module script that dist/ has.
std::expected<Table, std::string> build_table(const std::filesystem::path& dist);

/// C++ source defining vormel::assets::asset_table() over the table's data.
std::string render_source(const Table& table);

}  // namespace vormel::embed_assets
