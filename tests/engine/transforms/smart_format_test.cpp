#include <string_view>

#include <gtest/gtest.h>

#include "engine/transforms/transforms.h"

namespace vormel::engine::transforms {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

void expect_all(std::span<const Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(smart_format(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(SmartFormat, WritesNumbersAsDigits) {
    const Case cases[] = {
        {"twenty one", "21"},
        {"one hundred twenty three", "123"},
        {"two thousand", "2000"},
        {"twelve thousand five hundred", "12500"},
        {"zero", "0"},
        // At most five words make one number; the rest starts again.
        {"two thousand three hundred forty five", "2340 5"},
        {"one hundred twenty three thousand four hundred fifty six", "123000 456"},
        {"one hundred and five", "100 and 5"},
        {"one two three", "1 2 3"},
        {"a hundred people", "a hundred people"},
        {"first", "first"},
        {"the twentieth", "the twentieth"},
        {"twenty first", "21"},
        {"one thousand first", "1001"},
        {"the first thousand", "the first thousand"},
        {"Twenty One", "21"},
        {"Seven Samurai", "7 Samurai"},
        {"", ""},
        {"no numbers here", "no numbers here"},
    };
    expect_all(cases);
}

TEST(SmartFormat, EndsACandidateListAtAnythingButWhiteSpace) {
    const Case cases[] = {
        {"twenty-one", "20-1"},
        {"twenty, one", "20, 1"},
        {"twenty's one", "20's 1"},
        {"21st", "21st"},
        {"twenty 5 one", "20 5 1"},
        {"forty-two dollars", "40-$2"},
        // White space by its Unicode property: tab, no-break space, ideographic space.
        {"twenty\tone", "21"},
        {"twenty\u00A0one", "21"},
        {"twenty\u3000one", "21"},
        {"twenty \n one", "21"},
        // A zero-width space is not white space.
        {"twenty\u200Bone", "20\u200B1"},
        // Letters outside ASCII are words too; their case is kept.
        {"twenty пять", "20 пять"},
        {"𐐨 twenty", "𐐨 20"},
        {"ÉTÉ twenty", "ÉTÉ 20"},
    };
    expect_all(cases);
}

TEST(SmartFormat, WritesDatesWithTheMonthAbbreviation) {
    const Case cases[] = {
        {"march fifth", "Mar 5"},
        {"march twenty first", "Mar 21"},
        {"march thirty first", "Mar 31"},
        {"march first", "Mar 1"},
        {"may twenty", "May 20"},
        {"MAY FIFTH", "May 5"},
        {"september third", "Sep 3"},
        {"sept third", "Sep 3"},
        {"sep third", "Sep 3"},
        {"jan one", "Jan 1"},
        {"december thirtieth", "Dec 30"},
        {"you may go", "you may go"},
        {"march", "march"},
        // A day out of range leaves the month word; the number is read on its own.
        {"march forty two", "march 42"},
        {"march zero", "march 0"},
        // Two words that are no day: the second alone may be one.
        {"march thirty second", "Mar 30 second"},
        {"march one hundred", "Mar 1 hundred"},
        {"march, fifth", "march, fifth"},
        // The date comes first; without a day the month word is an ordinary word.
        {"may twenty dollars", "May 20 dollars"},
        {"may fifty dollars", "may $50"},
    };
    expect_all(cases);
}

TEST(SmartFormat, WritesDollarsAndCents) {
    const Case cases[] = {
        {"five dollars", "$5"},
        {"one dollar", "$1"},
        {"five dollars and ten cents", "$5.10"},
        {"five dollars and twenty five cents", "$5.25"},
        {"five dollars and one cent", "$5.01"},
        {"two thousand dollars", "$2000"},
        {"nine hundred ninety nine dollars", "$999"},
        {"five dollars and ten", "$5 and 10"},
        {"five dollars and one hundred cents", "$5 and 100 cents"},
        {"five dollars and", "$5 and"},
        {"dollars", "dollars"},
        {"I paid five dollars today", "I paid $5 today"},
        // The candidate list holds eight words, so the cents here are read on their own.
        {"one thousand two hundred dollars and twenty five cents", "$1200 and $0.25"},
        {"twenty five cents", "$0.25"},
        {"one cent", "$0.01"},
        {"zero cents", "$0.00"},
        {"ninety nine cents", "$0.99"},
        {"one hundred cents", "100 cents"},
        {"five cents please", "$0.05 please"},
        {"first cent", "first cent"},
    };
    expect_all(cases);
}

TEST(SmartFormat, WritesYears) {
    const Case cases[] = {
        {"nineteen eighty four", "1984"},
        {"nineteen eighty", "1980"},
        {"nineteen ten", "1910"},
        {"twenty twenty four", "2024"},
        {"twenty twenty", "2020"},
        {"twenty oh five", "2005"},
        {"twenty o zero", "2000"},
        {"nineteen oh nine", "1909"},
        {"twenty twenty first", "2021"},
        {"nineteen five", "19 5"},
        {"twenty ten", "20 10"},
        {"twenty oh", "20 oh"},
        {"nineteen eighty zero", "1980 0"},
        // Sums of money come before years.
        {"twenty dollars", "$20"},
        {"twenty twenty dollars", "2020 dollars"},
    };
    expect_all(cases);
}

}  // namespace
}  // namespace vormel::engine::transforms
