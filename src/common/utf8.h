// UTF-8: the one decoder of the program, its validity test, and the repairs built on it.
// Every ill-formed sequence is read as its maximal subpart (the longest start of a well-formed
// sequence, at least one byte), and a repair puts one U+FFFD in place of each: E2 82 41 reads
// as U+FFFD 'A'.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vormel {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

struct Utf8Scalar {
    char32_t value;    // the scalar value, or U+FFFD for an ill-formed sequence
    std::size_t size;  // bytes read: the whole sequence, or its maximal ill-formed subpart
    bool valid;
};

Utf8Scalar decode_utf8_multibyte(std::string_view text, std::size_t i) noexcept;

// The scalar that starts at byte i (i < text.size()).
inline Utf8Scalar decode_utf8_at(std::string_view text, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return {lead, 1, true};
    return decode_utf8_multibyte(text, i);
}

// True when `text` is well-formed UTF-8: no overlong form, surrogate or value above U+10FFFF.
bool is_valid_utf8(std::string_view text) noexcept;

// The Unicode White_Space property (a fixed set of 25 characters, stable across versions).
constexpr bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The scalar values of well-formed UTF-8; nothing for any other text.
std::optional<std::u32string> utf8_to_scalars(std::string_view text);

// The UTF-8 form of `text`, whose values are scalar values.
std::string scalars_to_utf8(std::u32string_view text);

// The text with each ill-formed sequence replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of scalar value `c` (at most U+10FFFF; surrogates are the caller's to
// avoid).
inline void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The UTF-16 form of `text`, each ill-formed sequence as one U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// The UTF-8 form of `text`; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace vormel
