#include "engine/asr/text.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/utf8.h"

namespace vormel::engine::asr {
namespace {

bool is_printable(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
        return false;
    // Invisible format characters that would hide what a text really holds.
    if (c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
        (c >= 0x2060 && c <= 0x2064) || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
        return false;
    }
    return true;
}

}  // namespace

std::string quoted_form(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Scalar scalar = decode_utf8_at(text, i);
        if (!scalar.valid) {  // not UTF-8: show the bytes themselves
            for (std::size_t k = 0; k < scalar.size; ++k)
                out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i + k]));
            i += scalar.size;
            continue;
        }
        i += scalar.size;
        const char32_t c = scalar.value;
        switch (c) {
            case '"':
                out += "\\\"";
                continue;
            case '\\':
                out += "\\\\";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '\0':
                out += "\\0";
                continue;
            default:
                break;
        }
        if (is_printable(c)) {
            append_utf8(out, c);
        } else {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        }
    }
    out += '"';
    return out;
}

std::string display_form(const std::filesystem::path& path) {
    return to_valid_utf8(path.native());
}

// Hotword lists, verdicts and installation records are far smaller.
constexpr std::size_t kLargestFile = 64u << 20;

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path) {
    auto bytes = files::read_file(path, kLargestFile);
    if (!bytes)
        return std::unexpected(bytes.error().message());
    return std::move(*bytes);
}

}  // namespace vormel::engine::asr
