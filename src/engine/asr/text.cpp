#include "engine/asr/text.h"

#include <fmt/format.h>

#include "common/files.h"
#include "common/utf8.h"

namespace vormel::engine::asr {
namespace {

// Decodes one scalar value at text[i]; advances i. Nothing for an invalid sequence (i unchanged).
std::optional<char32_t> next_scalar(std::string_view text, std::size_t& i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length = 0;
    char32_t value = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (i + length > text.size())
        return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char b = byte(i + k);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (b & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    i += length;
    return value;
}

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

std::optional<std::u32string> decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = next_scalar(text, i);
        if (!c)
            return std::nullopt;
        out.push_back(*c);
    }
    return out;
}

std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

bool is_utf8(std::string_view text) {
    return decode_utf8(text).has_value();
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string quoted_form(std::string_view text) {
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = next_scalar(text, i);
        if (!c) {  // not UTF-8: show the byte itself
            out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
            ++i;
            continue;
        }
        switch (*c) {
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
        if (is_printable(*c)) {
            out += encode_utf8(std::u32string_view(&*c, 1));
        } else {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
        }
    }
    out += '"';
    return out;
}

std::string display_form(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::size_t start = i;
        if (next_scalar(bytes, i)) {
            out.append(bytes, start, i - start);
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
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
