#include "engine/typing/typing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/keyboard/fake_keyboard.h"

namespace {

using vormel::engine::typing::insert_unicode;
using vormel::platform::keyboard::FakeKeyboard;
using vormel::platform::keyboard::Keyboard;

const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

TEST(InsertUnicode, ChunksOfTwentyUnitsThatNeverSplitASurrogatePair) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> chunks;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"one unit", "a", {"a"}},
        {"exactly 20", std::string(20, 'a'), {std::string(20, 'a')}},
        {"21", std::string(21, 'a'), {std::string(20, 'a'), "a"}},
        {"19 and an emoji",
         std::string(19, 'a') + kEmoji + "b",
         {std::string(19, 'a'), kEmoji + "b"}},
        {"18 and an emoji fill one chunk",
         std::string(18, 'a') + kEmoji,
         {std::string(18, 'a') + kEmoji}},
        {"emoji only", kEmoji + kEmoji + kEmoji, {kEmoji + kEmoji + kEmoji}},
        {"leading space in the first chunk",
         " xxxxxxxxxxxxxxxxxxxyz",
         {" xxxxxxxxxxxxxxxxxxx", "yz"}},
        {"two-byte characters are one unit each",
         std::string(10, 'a') + "\xC3\x9C" + std::string(10, 'b'),
         {std::string(10, 'a') + "\xC3\x9C" + std::string(9, 'b'), "b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyboard keyboard;
        insert_unicode(keyboard, c.text);
        std::vector<std::string> got;
        for (const auto& chunk : keyboard.chunks())
            got.push_back(vormel::scalars_to_utf8(chunk));
        EXPECT_EQ(got, c.chunks);
        EXPECT_EQ(keyboard.text(), c.text);
        // Each chunk is told the whole text after it.
        const auto chunks = keyboard.chunks();
        const auto following = keyboard.following();
        ASSERT_EQ(following.size(), chunks.size());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            std::u32string after;
            for (std::size_t j = i + 1; j < chunks.size(); ++j)
                after += chunks[j];
            EXPECT_EQ(following[i], after) << "chunk " << i;
        }
    }
}

// The keyboard gets whole characters: a pair's two halves never arrive apart, and an ill-formed
// sequence is one U+FFFD, as the text's repair would show it.
TEST(InsertUnicode, TheKeyboardGetsWholeCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::u32string> chunks;
    };
    const std::vector<Case> cases = {
        {"an emoji is one character", "a" + kEmoji, {U"a\U0001F600"}},
        {"a stray continuation byte",
         "a\x80"
         "b",
         {U"a\uFFFD"
          "b"}},
        {"a sequence cut short",
         "a\xE2\x82"
         "b",
         {U"a\uFFFD"
          "b"}},
        {"a lone surrogate's bytes", "\xED\xA0\x80", {U"\uFFFD\uFFFD\uFFFD"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyboard keyboard;
        insert_unicode(keyboard, c.text);
        EXPECT_EQ(keyboard.chunks(), c.chunks);
    }
}

TEST(InsertUnicode, TheGateIsAskedBeforeEachChunkAndStopsTheRest) {
    const std::string text = std::string(19, 'a') + kEmoji + std::string(25, 'b');
    struct Case {
        const char* what;
        int open_for;  // chunks the gate lets through
        std::string typed;
        bool complete;
    };
    const Case cases[] = {
        {"closed from the start", 0, "", false},
        {"one chunk, the pair kept whole for the next", 1, std::string(19, 'a'), false},
        {"two chunks", 2, std::string(19, 'a') + kEmoji + std::string(18, 'b'), false},
        {"open for every chunk", 3, text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKeyboard keyboard;
        int asked = 0;
        const auto typed = insert_unicode(keyboard, text, [&] { return asked++ < c.open_for; });
        EXPECT_EQ(typed.text, c.typed);
        EXPECT_EQ(typed.complete, c.complete);
        EXPECT_EQ(keyboard.text(), c.typed);
        EXPECT_EQ(asked, std::min(c.open_for + 1, 3));
    }
}

// No pause follows the last chunk: it would only delay what comes after the text (the benchmark
// of the dictation latency shows it; an upper bound on time is no test).
TEST(InsertUnicode, PausesBetweenTwoChunks) {
    using Clock = std::chrono::steady_clock;
    struct Timed final : Keyboard {
        std::vector<Clock::time_point> posted;
        void post_unicode_chunk(std::u32string_view, std::u32string_view) override {
            posted.push_back(Clock::now());
        }
    } keyboard;
    const auto start = Clock::now();
    insert_unicode(keyboard, std::string(45, 'a'));
    const auto end = Clock::now();
    ASSERT_EQ(keyboard.posted.size(), 3u);
    // Lower bounds only: a loaded machine may make every pause longer, never shorter.
    EXPECT_GE(keyboard.posted[1] - keyboard.posted[0], std::chrono::milliseconds(6));
    EXPECT_GE(keyboard.posted[2] - keyboard.posted[1], std::chrono::milliseconds(6));
    EXPECT_GE(end - start, std::chrono::milliseconds(12));
}

}  // namespace
