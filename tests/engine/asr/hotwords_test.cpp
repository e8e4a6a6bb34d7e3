#include "engine/asr/hotwords.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace asr = vormel::engine::asr;
namespace fs = std::filesystem;
using vormel::testing::TempDir;
using vormel::testing::write_file;
using Strings = std::vector<std::string>;

namespace {

std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

}  // namespace

TEST(CleanHotwords, NormalisesSkipsAndDeduplicates) {
    struct Case {
        const char* what;
        Strings input;
        Strings expected;
    };
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", nel = "\xC2\x85";
    const Case cases[] = {
        {"tab entry skipped, duplicate and blank dropped, case kept",
         {"  open   ai  ", "Open\tAI", "open ai", "", "OPEN AI"},
         {"open ai", "OPEN AI"}},
        {"Unicode white space runs become one space",
         {"new" + nbsp + ideographic + "york", nbsp + "x" + nbsp},
         {"new york", "x"}},
        {"C1 control (NEL) and DEL skip the entry whole",
         {"a" + nel + "b",
          "c\x7f"
          "d",
          "e\nf", "ok"},
         {"ok"}},
        {"only white space is blank", {"   ", nbsp + " " + ideographic}, {}},
        {"not UTF-8 is skipped", {"bad\xff", "good"}, {"good"}},
        {"byte-wise comparison: AI and ai both pass", {"AI", "ai", "AI"}, {"AI", "ai"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(asr::clean_hotwords(c.input), c.expected) << c.what;
    }
}

TEST(CleanHotwords, KeepsEightyCharactersThenTrims) {
    EXPECT_EQ(asr::clean_hotwords({letters(100)}), Strings{letters(80)});

    // The 80th character is a space: the kept text is trimmed to 79.
    const std::string space_at_80 = letters(79) + " " + letters(20);
    EXPECT_EQ(asr::clean_hotwords({space_at_80}), Strings{letters(79)});

    // Characters, not bytes: 100 two-byte letters keep 80 of them.
    std::string accented;
    for (int i = 0; i < 100; ++i)
        accented += "\xC3\xA9";
    const auto cleaned = asr::clean_hotwords({accented});
    ASSERT_EQ(cleaned.size(), 1u);
    EXPECT_EQ(cleaned[0], accented.substr(0, 160));
}

TEST(CleanHotwords, TakesAtMostSixtyFourAndSkippedEntriesDoNotCount) {
    Strings seventy;
    for (int i = 0; i < 70; ++i)
        seventy.push_back("word" + std::to_string(i));
    const Strings first64(seventy.begin(), seventy.begin() + 64);
    EXPECT_EQ(asr::clean_hotwords(seventy), first64);

    Strings with_control = seventy;
    with_control[10] = "word\t10";
    Strings expected = first64;
    expected.erase(expected.begin() + 10);
    expected.push_back("word64");
    EXPECT_EQ(asr::clean_hotwords(with_control), expected);
}

TEST(CleanHotwords, IsIdempotent) {
    const Strings messy = {" a  b ", "a b", "\xC2\xA0z", letters(90), "Q\x01", "x y z "};
    const Strings once = asr::clean_hotwords(messy);
    EXPECT_EQ(asr::clean_hotwords(once), once);
}

TEST(TokenSet, TakesThePartBeforeTheLastSpaceOfEachLine) {
    struct Case {
        const char* what;
        std::string text;
        asr::TokenSet expected;
    };
    const Case cases[] = {
        {"plain line", "\xE2\x96\x81the 42\n", {"\xE2\x96\x81the"}},
        {"token with a space", "a b 7\n", {"a b"}},
        {"line without a space gives nothing", "lonely\n<blk> 3", {"<blk>"}},
        {"CRLF endings", "x 0\r\ny 1\r\n", {"x", "y"}},
        {"duplicates collapse", "x 0\nx 1\n", {"x"}},
        {"empty text", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asr::token_set(c.text), c.expected) << c.what;
}

TEST(HotwordTokens, SpellsWordsLongestPieceFirst) {
    const std::string m = "\xE2\x96\x81";  // ▁
    struct Case {
        std::string hotword;
        asr::TokenSet tokens;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Open AI", {m + "Open", m + "A", "I"}, m + "Open " + m + "A I"},
        {"New York", {m + "New", m + "Yo", "rk"}, m + "New " + m + "Yo rk"},
        {"xy", {m, "x", "y"}, m + " x y"},
        {"xy", {m, "x", "y", "xy"}, m + " xy"},
        {"xy", {m + "x", "x", "y", "xy"}, m + "x y"},
        {"xy", {"x", "y"}, std::nullopt},        // no word start at all
        {"xyz", {m, "x", "y"}, std::nullopt},    // "z" cannot be spelled
        {"ab cd", {m + "ab", m}, std::nullopt},  // one word fails: the hotword fails
        {"caf\xC3\xA9", {m + "caf", "\xC3\xA9"}, m + "caf \xC3\xA9"},  // characters, not bytes
        {"Open", {m + "open"}, std::nullopt},                          // case-sensitive
        {"anything", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const auto line = asr::hotword_tokens(c.hotword, c.tokens);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(line, c.expected) << c.hotword;
        if (c.expected) {
            EXPECT_EQ(err, "") << c.hotword;
        } else {
            EXPECT_EQ(err, "[engine::asr] hotword \"" + c.hotword +
                               "\" cannot be represented by model tokens; skipping\n");
        }
    }
}

TEST(HotwordTokens, QuotesTheHotwordInItsLine) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(asr::hotword_tokens("say \"hi\" \\o/", {}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[engine::asr] hotword \"say \\\"hi\\\" \\\\o/\" cannot be represented by model "
              "tokens; skipping\n");
}

class HotwordsText : public testing::Test {
  protected:
    const std::string m = "\xE2\x96\x81";
    TempDir dir{"asr-hotwords"};
    fs::path tokens = dir / "tokens.txt";
    void SetUp() override {
        write_file(tokens, "<unk> 0\n" + m + "sherpa 1\n" + m + " 2\na 3\n" + "b 4\n:x 5\n#x 6\n" +
                               m + ":x 7\n/ 8\n<blk> 9\n");
    }
    void add_bpe_vocab() { write_file(dir / "bpe.vocab", m + "sherpa\t-1\n"); }
};

TEST_F(HotwordsText, HandsTheRepresentableHotwordsOverAsWritten) {
    add_bpe_vocab();
    testing::internal::CaptureStderr();
    const auto text = asr::hotwords_text({" sherpa ", "ab", "zz top", "ba  ab"}, tokens);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->value_or("<none>"), "sherpa\nab\nba ab");
    EXPECT_EQ(err,
              "[engine::asr] hotword \"zz top\" cannot be represented by model tokens; "
              "skipping\n");
}

TEST_F(HotwordsText, NothingWithoutBpeVocabWhateverTheVocabulary) {
    testing::internal::CaptureStderr();
    const auto text = asr::hotwords_text({"sherpa"}, tokens);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[engine::asr] custom vocabulary is saved but inactive: model bundle has no "
              "bpe.vocab\n");
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, std::nullopt);

    fs::create_directory(dir.path() / "bpe.vocab");  // a directory is not the file
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::hotwords_text({"sherpa"}, tokens).value_or("x"), std::nullopt);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
}

TEST_F(HotwordsText, NothingForAnEmptyCleanedVocabularyOrNoSpellableHotword) {
    add_bpe_vocab();
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::hotwords_text({"", "  ", "a\tb"}, tokens).value_or("x"), std::nullopt);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing to say about blanks
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::hotwords_text({"zz"}, tokens).value_or("x"), std::nullopt);
    testing::internal::GetCapturedStderr();
}

TEST_F(HotwordsText, NeverHandsOverTextTheLibraryReadsAsScoreSeparatorOrThreshold) {
    add_bpe_vocab();
    testing::internal::CaptureStderr();
    const auto text =
        asr::hotwords_text({"sherpa :x", "a/b", "sherpa #x", "sherpa", "a:x"}, tokens);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->value_or("<none>"), "sherpa\na:x");
    EXPECT_NE(err.find("\"sherpa :x\""), std::string::npos) << err;
    EXPECT_NE(err.find("\"a/b\""), std::string::npos) << err;
    EXPECT_NE(err.find("\"sherpa #x\""), std::string::npos) << err;
}

TEST_F(HotwordsText, UnreadableOrNonUtf8TokensFailWithModelSetup) {
    add_bpe_vocab();
    const fs::path missing = dir.path() / "missing" / "tokens.txt";
    fs::create_directory(dir.path() / "missing");
    write_file(dir / "missing/bpe.vocab", "x\t0\n");
    auto error = asr::hotwords_text({"sherpa"}, missing);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error(), vormel::engine::EngineError::model_setup(
                                 "failed to read model tokens for hotwords (" + missing.string() +
                                 "): No such file or directory"));

    const fs::path bad = dir / "tokens.txt";
    write_file(bad, "\xff\xfe 1\n");
    error = asr::hotwords_text({"sherpa"}, bad);
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().detail(), "failed to read model tokens for hotwords (" + bad.string() +
                                          "): stream did not contain valid UTF-8");
}
