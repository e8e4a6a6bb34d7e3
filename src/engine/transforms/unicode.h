// Reading back over UTF-8 and the character classes of the transforms, by Unicode properties.
#pragma once

#include "common/utf8.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vormel::engine::transforms::unicode {

// The character that ends just before byte i (0 < i) of valid UTF-8.
char32_t decode_before(std::string_view valid, std::size_t i);

using vormel::append_utf8;
using vormel::is_white_space;

bool is_alphabetic_slow(char32_t c);
bool is_numeric_slow(char32_t c);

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
