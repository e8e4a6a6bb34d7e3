#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/transforms/transforms.h"

namespace vormel::engine::transforms {
namespace {

struct Case {
    std::string_view input;
    std::optional<std::string_view> expected;
};

void expect_all(const TextOptions& options, std::span<const Case> cases) {
    for (const Case& c : cases) {
        const auto got = prepare_for_insert(c.input, options);
        EXPECT_EQ(got, c.expected) << '"' << c.input << '"';
    }
}

constexpr TextOptions kAllOff{.auto_capitalize = false,
                              .auto_punctuate = false,
                              .smart_formatting = false,
                              .remove_fillers = false,
                              .profanity_filter = false};

constexpr TextOptions kAllOn{.auto_capitalize = true,
                             .auto_punctuate = true,
                             .smart_formatting = true,
                             .remove_fillers = true,
                             .profanity_filter = true};

TEST(PrepareForInsert, DefaultSwitchesFormatPunctuateAndCapitalise) {
    const Case cases[] = {
        {"march fifth, i think", "Mar 5, I think"},
        // Fillers and profanity stay by default.
        {"um hell. march fifth, i think", "Um hell. Mar 5, I think"},
        {"  five dollars. then  ", "$5. Then"},
        {"twenty one. twenty two", "21. 22"},
        {"is it? yes! i think so.", "Is it? Yes! I think so."},
        {"twenty\u00A0one\u3000dollars", "$21"},
        {"\u043F\u0440\u0438\u0432\u0435\u0442. \u043A\u0430\u043A \u0434\u0435\u043B\u0430",
         "\u041F\u0440\u0438\u0432\u0435\u0442. \u041A\u0430\u043A \u0434\u0435\u043B\u0430"},
        {"\U00010428 twenty one", "\U00010400 21"},
        {" \t\u2028 ", std::nullopt},
        {"", std::nullopt},
    };
    expect_all(TextOptions{}, cases);
}

TEST(PrepareForInsert, EverySwitchOffOnlyNormalisesSpaceAndLowersCase) {
    const Case cases[] = {
        {"  A \t b  ", "a b"},
        {"   ", std::nullopt},
        {"Um, twenty one Hell. OK? 3.5", "um, twenty one hell ok 3.5"},
        {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
    };
    expect_all(kAllOff, cases);
}

TEST(PrepareForInsert, EverySwitchOnAppliesTheStepsInOrder) {
    const Case cases[] = {
        {"um, so i paid twenty five dollars. damn!", ", so I paid $25. ****!"},
        {"hell five dollars", "**** $5"},
        // A filler between the words of a number no longer splits it once removed.
        {"twenty um one", "21"},
        {"um", std::nullopt},
        {"um uh hmm", std::nullopt},
    };
    expect_all(kAllOn, cases);
}

TEST(PrepareForInsert, SwitchesInteract) {
    struct InteractionCase {
        TextOptions options;
        std::string_view input;
        std::optional<std::string_view> expected;
    };
    const InteractionCase cases[] = {
        // A filler next to punctuation leaves the punctuation, which then begins the text.
        {{.remove_fillers = true}, "um. i think", ". I think"},
        {{.auto_punctuate = false, .remove_fillers = true}, "um. hello", "Hello"},
        {{.remove_fillers = true}, "well, um, fine", "Well, , fine"},
        // Without sentence punctuation nothing starts a new sentence.
        {{.auto_punctuate = false}, "hello. world! i said", "Hello world I said"},
        {{.auto_punctuate = false}, "it costs five dollars.", "It costs $5"},
        {{.auto_punctuate = false}, "three dollars and ten cents.", "$3.10"},
        // Lower case comes after smart formatting, so it reaches the written month.
        {{.auto_capitalize = false}, "March fifth", "mar 5"},
        {{.auto_capitalize = false, .profanity_filter = true}, "DAMN it", "**** it"},
        // A digit of any script belongs to the token, which is then no profanity word.
        {{.profanity_filter = true}, "hell\u0663 hell", "Hell\u0663 ****"},
        // The number rule stops at a hyphen; the dollar rule then reads what follows.
        {{}, "forty-two dollars", "40-$2"},
        {{.smart_formatting = false}, "twenty one", "Twenty one"},
        // Ill-formed bytes become U+FFFD, which is neither a letter nor white space.
        {{.profanity_filter = true}, "shit\xFF", "****\uFFFD"},
        {{.remove_fillers = true}, "\xC0um\xC0", "\uFFFD\uFFFD"},
        {{}, "\xFF hello", "\uFFFD hello"},
    };
    for (const InteractionCase& c : cases) {
        EXPECT_EQ(prepare_for_insert(c.input, c.options), c.expected) << '"' << c.input << '"';
    }
}

}  // namespace
}  // namespace vormel::engine::transforms
