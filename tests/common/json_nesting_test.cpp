#include "common/json_nesting.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(std::size_t levels, char open = '[', char close = ']') {
    return std::string(levels, open) + std::string(levels, close);
}

TEST(JsonNesting, CountsOnlyBracketsOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t limit;
        bool deeper;
    };
    const std::vector<Case> cases = {
        {"", 0, false},
        {"1", 0, false},
        {"[]", 0, true},
        {nested(3), 3, false},
        {nested(4), 3, true},
        {"{\"a\":{\"b\":[1,{}]}}", 4, false},
        {"{\"a\":{\"b\":[1,{}]}}", 3, true},
        // Siblings do not add up: depth falls back at each closer.
        {"[[],[],[[]]]", 3, false},
        // Brackets in strings, also after escaped quotes and backslashes, are text.
        {"[\"[[[[{{{{\"]", 1, false},
        {"[\"\\\"[[[[\"]", 1, false},
        {"[\"\\\\\",[[]]]", 2, true},
        {"[\"\\\\\",[[]]]", 3, false},
        // A hostile text that never closes, and one that closes too often first.
        {std::string(150000, '['), 128, true},
        {"]]]]" + nested(129, '{', '}'), 128, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(vormel::json_nests_deeper_than(c.text, c.limit), c.deeper);
    }
}

}  // namespace
