#include "common/utf8.h"

#include <string>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace {

using vormel::is_valid_utf8;
using vormel::to_valid_utf8;
using vormel::utf8_to_scalars;
using vormel::utf8_to_utf16;

const std::string kR = "\xEF\xBF\xBD";  // U+FFFD

struct Malformed {
    const char* name;
    std::string bytes;
    std::string repaired;  // one U+FFFD per maximal subpart
};

const Malformed kMalformed[] = {
    {"cut three-byte sequence before ASCII",
     "\xE2\x82"
     "A",
     kR + "A"},
    {"lone continuation byte",
     "a\x80"
     "b",
     "a" + kR + "b"},
    {"two continuation bytes", "\x80\xBF", kR + kR},
    {"never a lead: C0", "\xC0\xAF", kR + kR},
    {"never a lead: FF", "\xFF", kR},
    {"overlong three-byte form", "\xE0\x80\x80", kR + kR + kR},
    {"overlong four-byte form", "\xF0\x80\x80\x80", kR + kR + kR + kR},
    {"surrogate", "\xED\xA0\x80", kR + kR + kR},
    {"above U+10FFFF", "\xF4\x90\x80\x80", kR + kR + kR + kR},
    {"emoji cut by the end", "ok\xF0\x9F\x98", "ok" + kR},
    {"emoji cut before ASCII",
     "\xF0\x9F\x98"
     "A",
     kR + "A"},
    {"lead after a cut lead", "\xE1\x80\xE2\x82\xAC", kR + "\xE2\x82\xAC"},
    // The example sequence of the Unicode standard's maximal-subpart practice.
    {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
     "a" + kR + kR + kR + "b" + kR + "c" + kR + kR + "d"},
};

TEST(Utf8, MalformedSequences_AreRefusedAndRepairedOneReplacementPerMaximalSubpart) {
    for (const auto& c : kMalformed) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(is_valid_utf8(c.bytes));
        EXPECT_FALSE(utf8_to_scalars(c.bytes).has_value());
        EXPECT_EQ(to_valid_utf8(c.bytes), c.repaired);
        // The UTF-16 form repairs the same way.
        EXPECT_EQ(utf8_to_utf16(c.bytes), utf8_to_utf16(c.repaired));
        EXPECT_TRUE(is_valid_utf8(c.repaired));
    }
}

TEST(Utf8, WellFormedText_PassesUnchanged) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\xEF\xBF\xBD";
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_EQ(to_valid_utf8(text), text);
    EXPECT_EQ(*utf8_to_scalars(text), (std::u32string{U'a', U'\u00E9', U'\u20AC', U'\U0001F600',
                                                      U'\U0010FFFF', U'\uFFFD'}));
    EXPECT_EQ(utf8_to_utf16(text), u"a\u00E9\u20AC\U0001F600\U0010FFFF\uFFFD");
    EXPECT_EQ(vormel::utf16_to_utf8(utf8_to_utf16(text)), text);
}

// The program's one White_Space test against the Unicode data ICU carries, for every code point:
// the tokenizer of hotwords and the transforms must split text at the same characters.
TEST(WhiteSpace, AgreesWithTheUnicodeDataForEveryCodePoint) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (vormel::is_white_space(c) != (u_isUWhiteSpace(static_cast<UChar32>(c)) != 0))
            ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

}  // namespace
