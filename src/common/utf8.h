// UTF-8 encoding of Unicode scalar values.
#pragma once

#include <string>
#include <string_view>

namespace vormel {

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

// The UTF-16 form of `text`; every byte that does not start a well-formed UTF-8 sequence (bad
// lead, cut or overlong sequence, surrogate, above U+10FFFF) becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// The UTF-8 form of `text`; an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace vormel
