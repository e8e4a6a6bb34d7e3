#include "framework/page_protocol.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <brotli/decode.h>
#include <fmt/format.h>

namespace vormel::framework {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; a broken sequence is kept as it stands.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

const EmbeddedAsset* find(const AssetTable& table, std::string_view path) {
    for (const auto& file : table.files) {
        if (file.path == path)
            return &file;
    }
    return nullptr;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress(const EmbeddedAsset& asset) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder)
        return std::unexpected(std::string("out of memory"));
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 64 * 1024> chunk{};
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t available_in = asset.brotli.size();
    for (;;) {
        std::uint8_t* next_out = chunk.data();
        std::size_t available_out = chunk.size();
        const auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                          &available_out, &next_out, nullptr);
        out.insert(out.end(), chunk.data(), next_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            if (available_in != 0) {
                return std::unexpected(
                    fmt::format("failed to decompress {}: data after the end", asset.path));
            }
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT)
            continue;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return std::unexpected(fmt::format("failed to decompress {}: truncated", asset.path));
        }
        return std::unexpected(
            fmt::format("failed to decompress {}: {}", asset.path,
                        BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get()))));
    }
}

}  // namespace

std::string_view mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"html", "text/html"},        {"htm", "text/html"},
        {"js", "text/javascript"},    {"mjs", "text/javascript"},
        {"css", "text/css"},          {"json", "application/json"},
        {"map", "application/json"},  {"svg", "image/svg+xml"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},
        {"webp", "image/webp"},       {"ico", "image/vnd.microsoft.icon"},
        {"woff", "font/woff"},        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},
        {"wasm", "application/wasm"}, {"txt", "text/plain"},
    };
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos)
        return "application/octet-stream";
    std::string extension(name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [known, type] : kTypes) {
        if (known == extension)
            return type;
    }
    return "application/octet-stream";
}

std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view request_path) {
    std::string_view raw = request_path.substr(0, request_path.find_first_of("?#"));
    std::string path = percent_decode(raw);
    if (!path.starts_with('/'))
        path.insert(path.begin(), '/');
    while (path.size() > 1 && path.ends_with('/'))
        path.pop_back();
    if (path == "/")
        path = "/index.html";

    const EmbeddedAsset* asset = find(table, path);
    if (asset == nullptr)
        asset = find(table, path + ".html");
    if (asset == nullptr)
        asset = find(table, path + "/index.html");
    if (asset == nullptr)
        asset = find(table, "/index.html");
    if (asset == nullptr) {
        return std::unexpected(fmt::format("asset not found: {} (and no /index.html)", path));
    }
    auto body = decompress(*asset);
    if (!body)
        return std::unexpected(body.error());
    return AssetResponse{std::string(asset->path), std::string(mime_type_for(asset->path)),
                         std::move(*body)};
}

}  // namespace vormel::framework
