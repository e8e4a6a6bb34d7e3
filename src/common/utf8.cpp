#include "common/utf8.h"

#include <cstdint>

namespace vormel {

namespace {

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return b >= lo && b <= hi;
}

}  // namespace

Utf8Scalar decode_utf8_multibyte(std::string_view text, std::size_t i) noexcept {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    std::size_t trail_count = 0;
    // The allowed range of the first trail byte excludes overlong forms, surrogates and values
    // above U+10FFFF, so a sequence stops being a valid start at the first byte that cannot
    // continue it; later trail bytes are always 80..BF.
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    char32_t value = 0;
    if (in(lead, 0xC2, 0xDF)) {
        trail_count = 1;
        value = lead & 0x1Fu;
    } else if (in(lead, 0xE0, 0xEF)) {
        trail_count = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (in(lead, 0xF0, 0xF4)) {
        trail_count = 3;
        value = lead & 0x07u;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return {kReplacementCharacter, 1, false};
    }
    std::size_t n = 1;
    for (; n <= trail_count; ++n) {
        if (i + n >= text.size())
            return {kReplacementCharacter, n, false};
        const std::uint8_t b = byte(i + n);
        if (!in(b, lo, hi))
            return {kReplacementCharacter, n, false};
        lo = 0x80;
        hi = 0xBF;
        value = (value << 6) | (b & 0x3Fu);
    }
    return {value, n, true};
}

bool is_valid_utf8(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar s = decode_utf8_at(text, i);
        if (!s.valid)
            return false;
        i += s.size;
    }
    return true;
}

std::optional<std::u32string> utf8_to_scalars(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar s = decode_utf8_at(text, i);
        if (!s.valid)
            return std::nullopt;
        out.push_back(s.value);
        i += s.size;
    }
    return out;
}

std::string scalars_to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        append_utf8(out, c);
    return out;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar s = decode_utf8_at(text, i);
        if (s.valid)
            out.append(text.substr(i, s.size));
        else
            append_utf8(out, kReplacementCharacter);
        i += s.size;
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Scalar s = decode_utf8_at(text, i);
        i += s.size;
        if (s.value < 0x10000) {
            out.push_back(static_cast<char16_t>(s.value));
        } else {
            const char32_t offset = s.value - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) +
                                 (char32_t{text[i + 1]} - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            append_utf8(out, kReplacementCharacter);
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

}  // namespace vormel
