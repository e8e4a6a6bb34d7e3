#include "engine/transforms/unicode.h"

#include <cstdint>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

namespace vormel::engine::transforms::unicode {

namespace {

std::uint8_t byte_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

bool in(std::uint8_t b, std::uint8_t lo, std::uint8_t hi) {
    return b >= lo && b <= hi;
}

}  // namespace

Decoded decode_multibyte(std::string_view s, std::size_t i) {
    const std::uint8_t b0 = byte_at(s, i);
    std::size_t trail_count = 0;
    // The allowed range of the first trail byte excludes overlong forms, surrogates and values
    // above U+10FFFF; later trail bytes are always 80..BF.
    std::uint8_t lo = 0x80;
    std::uint8_t hi = 0xBF;
    char32_t c = 0;
    if (in(b0, 0xC2, 0xDF)) {
        trail_count = 1;
        c = b0 & 0x1Fu;
    } else if (in(b0, 0xE0, 0xEF)) {
        trail_count = 2;
        c = b0 & 0x0Fu;
        if (b0 == 0xE0) {
            lo = 0xA0;
        } else if (b0 == 0xED) {
            hi = 0x9F;
        }
    } else if (in(b0, 0xF0, 0xF4)) {
        trail_count = 3;
        c = b0 & 0x07u;
        if (b0 == 0xF0) {
            lo = 0x90;
        } else if (b0 == 0xF4) {
            hi = 0x8F;
        }
    } else {
        return {kReplacement, 1, false};
    }
    std::size_t n = 1;
    for (; n <= trail_count; ++n) {
        if (i + n >= s.size()) {
            return {kReplacement, n, false};
        }
        const std::uint8_t b = byte_at(s, i + n);
        if (!in(b, lo, hi)) {
            return {kReplacement, n, false};
        }
        lo = 0x80;
        hi = 0xBF;
        c = (c << 6) | (b & 0x3Fu);
    }
    return {c, n, true};
}

char32_t decode_before(std::string_view valid, std::size_t i) {
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (byte_at(valid, start) & 0xC0u) == 0x80u) {
        --start;
    }
    return decode(valid, start).c;
}

std::string to_valid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (byte_at(s, i) < 0x80) {
            out.push_back(s[i]);
            ++i;
            continue;
        }
        const Decoded d = decode(s, i);
        if (d.valid) {
            out.append(s.substr(i, d.size));
        } else {
            append_utf8(out, kReplacement);
        }
        i += d.size;
    }
    return out;
}

bool is_white_space_slow(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

bool is_alphabetic_slow(char32_t c) {
    return u_isUAlphabetic(static_cast<UChar32>(c)) != 0;
}

bool is_numeric_slow(char32_t c) {
    const auto category = u_charType(static_cast<UChar32>(c));
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER ||
           category == U_OTHER_NUMBER;
}

void append_upper(std::string& out, std::string_view character) {
    if (character.size() == 1) {
        const char b = character[0];
        out.push_back((b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : b);
        return;
    }
    const std::size_t before = out.size();
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // The root locale: the mapping must not depend on where the program runs.
    icu::CaseMap::utf8ToUpper(
        "", 0, icu::StringPiece(character.data(), static_cast<std::int32_t>(character.size())),
        sink, nullptr, status);
    if (U_FAILURE(status)) {
        out.resize(before);
        out.append(character);
    }
}

std::string to_lower(std::string_view valid) {
    std::string out;
    out.reserve(valid.size());
    bool ascii = true;
    for (const char b : valid) {
        if (static_cast<unsigned char>(b) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        for (const char b : valid) {
            out.push_back(ascii_lower(b));
        }
        return out;
    }
    // ICU measures a text in 32-bit lengths; no recognised segment comes near that.
    if (valid.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::string(valid);
    }
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower(
        "", 0, icu::StringPiece(valid.data(), static_cast<std::int32_t>(valid.size())), sink,
        nullptr, status);
    if (U_FAILURE(status)) {
        // Only an allocation failure gets here; the text is then typed as it was.
        return std::string(valid);
    }
    return out;
}

}  // namespace vormel::engine::transforms::unicode
