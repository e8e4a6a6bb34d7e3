#include <functional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "engine/transforms/transforms.h"

namespace vormel::engine::transforms {
namespace {

struct Case {
    std::string_view input;
    std::string_view expected;
};

void expect_all(const std::function<std::string(std::string_view)>& step,
                std::span<const Case> cases) {
    for (const Case& c : cases) {
        EXPECT_EQ(step(c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(RemoveFillers, DeletesOnlyFillersThatStandAlone) {
    const Case cases[] = {
        {"so um I think", "so I think"},
        {"umbrella", "umbrella"},
        {"drummer", "drummer"},
        {"Um, okay", "Um, okay"},
        {"hmm, okay", ", okay"},
        {"er... well", "... well"},
        {"uh-huh", "-huh"},
        {"hmmm", "hmmm"},
        {"mm hmm", ""},
        {"um um um", ""},
        {"  um  ", ""},
        {"you know, it works", ", it works"},
        // "you know" is matched exactly, before white space is collapsed.
        {"you  know", "you know"},
        {"you knowledge", "you knowledge"},
        // Digits and letters of any script are alphanumeric neighbours.
        {"um2", "um2"},
        {"um\u0663", "um\u0663"},
        {"\u00E9um", "\u00E9um"},
        {"\U00010428um", "\U00010428um"},
        {"um\U0001F600", "\U0001F600"},
        {"um\u00A0ok", "ok"},
    };
    expect_all([](std::string_view t) { return remove_fillers(t); }, cases);
}

TEST(CensorProfanity, MasksWholeTokensInAnyAsciiCase) {
    const Case cases[] = {
        {"Hell no", "**** no"},
        {"hello shell", "hello shell"},
        {"shit's", "****'s"},
        {"ASSHOLE", "*******"},
        {"damn-it", "****-it"},
        {"crap crap", "**** ****"},
        {"bitch\u00A0fuck", "*****\u00A0****"},
        // A digit of any script, or a letter outside ASCII, makes the token longer.
        {"hell2", "hell2"},
        {"hell\u0663", "hell\u0663"},
        {"hell\u00B2", "hell\u00B2"},
        {"hell\u00E9", "hell\u00E9"},
        {"hell\U0001F600", "****\U0001F600"},
        {"", ""},
    };
    expect_all([](std::string_view t) { return censor_profanity(t); }, cases);
}

TEST(PushCensoredToken, AppendsToWhatIsAlreadyWritten) {
    std::string out = "so ";
    push_censored_token(out, "Damn");
    push_censored_token(out, " ");
    push_censored_token(out, "damnation");
    EXPECT_EQ(out, "so **** damnation");
}

TEST(StripSentencePunctuation, DropsTerminatorsAtEndsOfWordsOnly) {
    const Case cases[] = {
        {"Hello. World! Done?", "Hello World Done"},
        {"3.5 km.", "3.5 km"},
        {"Wait...? What", "Wait What"},
        {"a.b", "a.b"},
        {"e.g. this", "e.g this"},
        {"v1.2.3!", "v1.2.3"},
        {"Hi!)", "Hi!)"},
        {"end.\u00A0next", "end\u00A0next"},
        {"end.\u200Bnext", "end.\u200Bnext"},
        {"a, b; c: d", "a, b; c: d"},
        {"?", ""},
    };
    expect_all([](std::string_view t) { return strip_sentence_punctuation(t); }, cases);
}

TEST(SentenceCase, CapitalisesSentenceStartsAndALoneI) {
    const Case cases[] = {
        {"hello. how are you? i am fine", "Hello. How are you? I am fine"},
        {"3 apples. then", "3 apples. Then"},
        {"(hello", "(hello"},
        {"it is i.", "It is I."},
        {"really? yes! ok", "Really? Yes! Ok"},
        {"wow!no", "Wow!no"},
        {"end.  \t next", "End.  \t Next"},
        {"end.\u3000next", "End.\u3000Next"},
        {"he said. \"ok\"", "He said. \"ok\""},
        {"? what", "? What"},
        {"i'm here and i'll go", "I'm here and I'll go"},
        {"hi i2 ai", "Hi i2 ai"},
        {"2 i", "2 I"},
        {"Hello World. NASA", "Hello World. NASA"},
        // Full upper-case mappings, some longer than one character, in and beyond the BMP.
        {"stra\u00DFe. \u00DFa", "Stra\u00DFe. SSa"},
        {"\u0149. x", "\u02BCN. X"},
        {"\u043F\u0440\u0438\u0432\u0435\u0442. \u043A\u0430\u043A",
         "\u041F\u0440\u0438\u0432\u0435\u0442. \u041A\u0430\u043A"},
        {"\U00010428\U00010429. \U00010428", "\U00010400\U00010429. \U00010400"},
        // The upper-case form, not the title-case one.
        {"\u01C6ungla", "\u01C4ungla"},
        // Letters without case stay as they are.
        {"\u6587. \u5B57", "\u6587. \u5B57"},
        {"", ""},
    };
    expect_all([](std::string_view t) { return sentence_case(t); }, cases);
}

TEST(LowerCase, UsesTheFullUnicodeMapping) {
    const Case cases[] = {
        {"Hello World I", "hello world i"},
        {"\u00C0\u00C9", "\u00E0\u00E9"},
        // One character can become two.
        {"\u0130stanbul", "i\u0307stanbul"},
        // Capital sigma at the end of a word is the final form.
        {"\u039F\u0394\u039F\u03A3 \u03A3\u039F\u03A6\u039F\u03A3",
         "\u03BF\u03B4\u03BF\u03C2 \u03C3\u03BF\u03C6\u03BF\u03C2"},
        {"\U00010400", "\U00010428"},
        {"$5.10 MAR", "$5.10 mar"},
    };
    expect_all([](std::string_view t) { return lower_case(t); }, cases);
}

TEST(CollapseWhitespace, JoinsEveryWhiteSpaceRunIntoOneSpace) {
    const Case cases[] = {
        {"  A \t b  ", "A b"},
        {"a\u00A0\u3000\u2028b", "a b"},
        {"a\u0085b", "a b"},
        {"a\r\n\x0B\x0C"
         "b",
         "a b"},
        {"\u1680\u2000\u200A\u202F\u205F\u2029", ""},
        // Not white space by the Unicode property.
        {"a\u200Bb", "a\u200Bb"},
        {"a\u180Eb", "a\u180Eb"},
        {"", ""},
    };
    expect_all([](std::string_view t) { return collapse_whitespace(t); }, cases);
}

TEST(IllFormedUtf8, ReadsAsReplacementCharacters) {
    const Case cases[] = {
        {"caf\xC3", "caf\uFFFD"},
        {"\xFF\xFE", "\uFFFD\uFFFD"},
        {"\x80x", "\uFFFDx"},
        // A truncated sequence is one character; a byte that cannot start one is one each.
        {"\xE2\x82x", "\uFFFDx"},
        {"\xF0\x9F\x98", "\uFFFD"},
        {"\xC0\xAF", "\uFFFD\uFFFD"},
        {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", "\U0001F600 \U0010FFFF"},
    };
    expect_all([](std::string_view t) { return collapse_whitespace(t); }, cases);

    EXPECT_EQ(censor_profanity("hell\xFFo"), "****\uFFFDo");
    EXPECT_EQ(remove_fillers("um\xFF"), "\uFFFD");
    EXPECT_EQ(sentence_case("\xC3. i"), "\uFFFD. I");
    EXPECT_EQ(lower_case("A\xE2\x82"), "a\uFFFD");
    EXPECT_EQ(smart_format("twenty\xA0one"), "20\uFFFD1");
    std::string out;
    push_censored_token(out, "\xFF");
    EXPECT_EQ(out, "\uFFFD");
}

}  // namespace
}  // namespace vormel::engine::transforms
