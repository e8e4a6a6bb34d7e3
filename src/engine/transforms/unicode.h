// UTF-8 reading and the character classes of the transforms, by Unicode properties.
#pragma once

#include "common/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::engine::transforms::unicode {

inline constexpr char32_t kReplacement = U'\uFFFD';

struct Decoded {
    char32_t c;        // the scalar value, or U+FFFD for an ill-formed sequence
    std::size_t size;  // bytes read: the whole sequence, or its maximal ill-formed subpart
    bool valid;
};

Decoded decode_multibyte(std::string_view s, std::size_t i);

// Reads the character that starts at byte i (i < s.size()).
inline Decoded decode(std::string_view s, std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        return {b, 1, true};
    }
    return decode_multibyte(s, i);
}

// The character that ends just before byte i (0 < i) of valid UTF-8.
char32_t decode_before(std::string_view valid, std::size_t i);

// The text with each ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

using vormel::append_utf8;

bool is_white_space_slow(char32_t c);
bool is_alphabetic_slow(char32_t c);
bool is_numeric_slow(char32_t c);

// Unicode White_Space.
inline bool is_white_space(char32_t c) {
    if (c < 0x80) {
        return c == U' ' || (c >= U'\t' && c <= U'\r');
    }
    return is_white_space_slow(c);
}

// Unicode Alphabetic.
inline bool is_alphabetic(char32_t c) {
    if (c < 0x80) {
        return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    }
    return is_alphabetic_slow(c);
}

// Alphabetic, or of the general categories Nd, Nl or No.
inline bool is_alphanumeric(char32_t c) {
    if (c < 0x80) {
        return is_alphabetic(c) || (c >= U'0' && c <= U'9');
    }
    return is_alphabetic_slow(c) || is_numeric_slow(c);
}

inline bool is_terminator(char32_t c) {
    return c == U'.' || c == U'!' || c == U'?';
}

inline char ascii_lower(char b) {
    return (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
}

// Appends the full upper-case mapping of the one character in `character` (valid UTF-8).
void append_upper(std::string& out, std::string_view character);

// The full lower-case mapping of valid UTF-8 text, with the final-sigma context.
std::string to_lower(std::string_view valid);

}  // namespace vormel::engine::transforms::unicode
