// Arbitrary bytes and switch combinations through the transforms: nothing may crash, hang or
// leave the output ill-formed, and each switch must leave the mark it promises.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "engine/transforms/transforms.h"

namespace {

namespace tf = vormel::engine::transforms;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "transforms fuzz: %s: \"%.*s\"\n", what, static_cast<int>(text.size()),
                 text.data());
    std::abort();
}

// ICU's own converter is the judge of well-formed UTF-8.
bool is_valid_utf8(std::string_view s) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(nullptr, 0, &length, s.data(), static_cast<int32_t>(s.size()), &status);
    return status == U_ZERO_ERROR || status == U_BUFFER_OVERFLOW_ERROR ||
           status == U_STRING_NOT_TERMINATED_WARNING;
}

std::vector<UChar32> code_points(std::string_view s) {
    std::vector<UChar32> out;
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c = 0;
        U8_NEXT(s.data(), i, n, c);
        out.push_back(c);
    }
    return out;
}

bool is_terminator(UChar32 c) {
    return c == '.' || c == '!' || c == '?';
}

void check_output(std::string_view input, const tf::TextOptions& options) {
    const auto result = tf::prepare_for_insert(input, options);
    if (!result) {
        return;
    }
    const std::string& out = *result;
    if (out.empty()) {
        fail("empty text instead of nothing", input);
    }
    if (!is_valid_utf8(out)) {
        fail("ill-formed output", input);
    }
    const std::vector<UChar32> cps = code_points(out);
    for (std::size_t k = 0; k < cps.size(); ++k) {
        const bool space = u_isUWhiteSpace(cps[k]) != 0;
        if (space && (cps[k] != ' ' || k == 0 || k + 1 == cps.size() || cps[k + 1] == ' ')) {
            fail("white space not collapsed", input);
        }
        if (!options.auto_punctuate && is_terminator(cps[k]) &&
            (k + 1 == cps.size() || cps[k + 1] == ' ' || is_terminator(cps[k + 1]))) {
            fail("sentence punctuation kept", input);
        }
    }
    if (!options.auto_capitalize && tf::lower_case(out) != out) {
        fail("upper case left", input);
    }
    // Case mappings of other scripts can produce ASCII letters after masking; ASCII cannot.
    bool ascii = true;
    for (const char b : input) {
        ascii = ascii && static_cast<unsigned char>(b) < 0x80;
    }
    if (options.profanity_filter && ascii && tf::censor_profanity(out) != out) {
        fail("profanity left", input);
    }
}

void check_steps(std::string_view input) {
    const std::string steps[] = {
        tf::remove_fillers(input),      tf::smart_format(input),
        tf::censor_profanity(input),    tf::strip_sentence_punctuation(input),
        tf::sentence_case(input),       tf::lower_case(input),
        tf::collapse_whitespace(input),
    };
    for (const std::string& s : steps) {
        if (!is_valid_utf8(s)) {
            fail("ill-formed step output", input);
        }
    }
    std::vector<std::string_view> words;
    std::size_t start = 0;
    while (start <= input.size() && words.size() < 12) {
        const std::size_t space = input.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? input.size() : space;
        words.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    for (const bool ordinals : {false, true}) {
        const auto v = tf::parse_number_full(words, ordinals);
        if (v && (*v < 0 || *v > 999999)) {
            fail("number out of range", input);
        }
    }
}

// Pieces that the rules care about, so that the grammar is reached densely: each input byte picks
// one, and its top bit adds a space after it.
constexpr std::string_view kVocabulary[] = {
    "twenty",   "one",      "two",   "hundred",  "thousand", "and",    "dollars",    "dollar",
    "cent",     "cents",    "march", "may",      "sept",     "first",  "fifth",      "twentieth",
    "nineteen", "eighty",   "oh",    "o",        "zero",     "nine",   "ninety",     "ten",
    "um",       "you know", "hmm",   "mm",       "hell",     "Shit",   "DAMN",       " ",
    "  ",       "-",        ".",     "!",        "?",        ",",      "'",          "\u00A0",
    "\t",       "i",        "I",     "\u00E9",   "\u03A3",   "\u00DF", "\U00010428", "\u0663",
    "\u0130",   "\u212A",   "\xFF",  "\xE2\x82", "3",        "x",      "\u200B",     "\u3000",
};

std::string from_vocabulary(std::string_view bytes) {
    std::string text;
    constexpr std::size_t kCount = sizeof(kVocabulary) / sizeof(kVocabulary[0]);
    for (const char b : bytes) {
        const auto v = static_cast<unsigned char>(b);
        text.append(kVocabulary[(v & 0x7F) % kCount]);
        if ((v & 0x80) != 0) {
            text.push_back(' ');
        }
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t switches = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string built = (switches & 64) != 0 ? from_vocabulary(bytes) : std::string();
    const std::string_view input = (switches & 64) != 0 ? std::string_view(built) : bytes;
    const tf::TextOptions options{.auto_capitalize = (switches & 1) != 0,
                                  .auto_punctuate = (switches & 2) != 0,
                                  .smart_formatting = (switches & 4) != 0,
                                  .remove_fillers = (switches & 8) != 0,
                                  .profanity_filter = (switches & 16) != 0};
    check_output(input, options);
    if ((switches & 32) != 0) {
        check_steps(input);
    }
    return 0;
}
