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

}  // namespace

char32_t decode_before(std::string_view valid, std::size_t i) {
    std::size_t start = i - 1;
    while (start > 0 && i - start < 4 && (byte_at(valid, start) & 0xC0u) == 0x80u) {
        --start;
    }
    return decode_utf8_at(valid, start).value;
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
