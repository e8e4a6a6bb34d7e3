#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/transforms/transforms.h"

namespace vormel::engine::transforms {
namespace {

std::vector<std::string_view> words_of(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const auto space = text.find(' ');
        words.push_back(text.substr(0, space));
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    }
    return words;
}

struct Case {
    std::string_view words;
    bool allow_ordinals;
    std::optional<std::int64_t> expected;
};

TEST(ParseNumberFull, ReadsThousandsHundredsAndOrdinals) {
    const Case cases[] = {
        {"", false, std::nullopt},
        {"zero", false, 0},
        {"twenty one", false, 21},
        {"one hundred twenty three", false, 123},
        {"two thousand", false, 2000},
        {"twelve thousand five hundred", false, 12500},
        {"nine hundred ninety nine thousand nine hundred ninety nine", false, 999999},
        {"one thousand zero", false, 1000},
        {"one thousand first", true, 1001},
        {"one thousand first", false, std::nullopt},
        // The thousands are never ordinal, whatever the flag.
        {"first thousand", true, std::nullopt},
        {"thousand", false, std::nullopt},
        {"thousand five", false, std::nullopt},
        {"zero thousand", false, std::nullopt},
        {"zero thousand five", false, std::nullopt},
        {"one thousand thousand", false, std::nullopt},
        {"two thousand one hundred thousand", false, std::nullopt},
        {"one hundred and five", false, std::nullopt},
        {"twenty first", true, 21},
        {"first", true, 1},
        {"first", false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(parse_number_full(words, c.allow_ordinals), c.expected)
            << '"' << c.words << "\" ordinals " << c.allow_ordinals;
    }
}

TEST(ParseBelow1000, TakesHundredOnlyAsSecondWordAfterAUnit) {
    const Case cases[] = {
        {"", true, std::nullopt},
        {"one hundred", false, 100},
        {"zero hundred", false, 0},
        {"nine hundred ninety nine", false, 999},
        {"one hundred zero", false, 100},
        {"one hundred first", true, 101},
        {"one hundred first", false, std::nullopt},
        {"one hundred twenty first", false, 121},
        {"hundred", false, std::nullopt},
        {"hundred five", false, std::nullopt},
        {"ten hundred", false, std::nullopt},
        {"twenty one hundred", false, std::nullopt},
        {"one two hundred", false, std::nullopt},
        {"one hundred hundred", false, std::nullopt},
        {"one hundred and five", false, std::nullopt},
        {"one hundred thousand", false, std::nullopt},
        {"forty two", false, 42},
    };
    for (const Case& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(parse_below_1000(words, c.allow_ordinals), c.expected)
            << '"' << c.words << "\" ordinals " << c.allow_ordinals;
    }
}

TEST(ParseBelow100, ReadsOneWordOrTensAndUnit) {
    const Case cases[] = {
        {"", true, std::nullopt},
        {"nine", false, 9},
        {"ten", false, 10},
        {"nineteen", false, 19},
        {"ninety", false, 90},
        {"fifth", false, std::nullopt},
        {"fifth", true, 5},
        {"tenth", true, 10},
        {"twelfth", true, 12},
        {"nineteenth", true, 19},
        {"twentieth", true, 20},
        {"thirtieth", true, 30},
        // No other tens have an ordinal form.
        {"fortieth", true, std::nullopt},
        {"forty two", false, 42},
        // The ordinal after a tens word is taken even without the flag.
        {"twenty first", false, 21},
        {"ninety ninth", false, 99},
        {"twenty zero", false, std::nullopt},
        {"twenty ten", false, std::nullopt},
        {"twenty twenty", false, std::nullopt},
        {"one two", false, std::nullopt},
        {"twenty tenth", true, std::nullopt},
        {"twenty one two", false, std::nullopt},
        {"Twenty", false, std::nullopt},
        {"hundred", true, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto words = words_of(c.words);
        EXPECT_EQ(parse_below_100(words, c.allow_ordinals), c.expected)
            << '"' << c.words << "\" ordinals " << c.allow_ordinals;
    }
}

TEST(WordValues, KnowOnlyTheirOwnWords) {
    struct WordCase {
        std::string_view word;
        std::optional<std::int64_t> unit;
        std::optional<std::int64_t> tens;
        std::optional<std::int64_t> ordinal;
    };
    const WordCase cases[] = {
        {"zero", 0, std::nullopt, std::nullopt},
        {"nine", 9, std::nullopt, std::nullopt},
        {"twenty", std::nullopt, 20, std::nullopt},
        {"ninety", std::nullopt, 90, std::nullopt},
        {"first", std::nullopt, std::nullopt, 1},
        {"ninth", std::nullopt, std::nullopt, 9},
        {"ten", std::nullopt, std::nullopt, std::nullopt},
        {"tenth", std::nullopt, std::nullopt, std::nullopt},
        {"zeroth", std::nullopt, std::nullopt, std::nullopt},
        {"One", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const WordCase& c : cases) {
        EXPECT_EQ(unit_value(c.word), c.unit) << c.word;
        EXPECT_EQ(tens_value(c.word), c.tens) << c.word;
        EXPECT_EQ(ordinal_under_ten_value(c.word), c.ordinal) << c.word;
    }
}

}  // namespace
}  // namespace vormel::engine::transforms
