#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/global_shortcut/global_shortcut.h"

namespace {

using namespace vormel::framework::global_shortcut;

TEST(ParseAccelerator, ValidTextsGiveTheirModifiersAndKey) {
    struct Case {
        std::string text;
        unsigned modifiers;
        std::string shown;  // describe() of the result
    };
    const std::vector<Case> cases = {
        {"Alt+Space", kAlt, "Alt+Space"},
        {"alt + space", kAlt, "Alt+Space"},
        {"  ALT+SPACE  ", kAlt, "Alt+Space"},
        {"Option+Space", kAlt, "Alt+Space"},
        {"Ctrl+Super+D", kControl | kSuper, "Ctrl+Super+D"},
        {"Control+Command+D", kControl | kSuper, "Ctrl+Super+D"},
        {"Cmd+Shift+7", kSuper | kShift, "Shift+Super+7"},
        {"Control+Alt+Shift+Command+Z", kControl | kAlt | kShift | kSuper,
         "Ctrl+Alt+Shift+Super+Z"},
        {"F5", 0, "F5"},
        {"Shift+F12", kShift, "Shift+F12"},
        {"Alt+Shift+E", kAlt | kShift, "Alt+Shift+E"},
        {"Ctrl+F12", kControl, "Ctrl+F12"},
        {"Alt+Enter", kAlt, "Alt+Enter"},
        {"Alt+Escape", kAlt, "Alt+Esc"},
        {"Super+PageDown", kSuper, "Super+PageDown"},
        {"Ctrl+Minus", kControl, "Ctrl+-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse(c.text);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers);
        EXPECT_EQ(describe(*parsed), c.shown);
    }
}

// The table the page's parser is tested against too: both sides give every text one verdict.
TEST(ParseAccelerator, TheTableSharedWithThePage_GivesEachTextItsKeysOrNone) {
    const char* source = std::getenv("VORMEL_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    std::ifstream in(std::filesystem::path(source) / "tests/fixtures/shortcut_texts.json");
    ASSERT_TRUE(in) << "the table of shortcut texts is missing";
    const auto table = nlohmann::json::parse(in);
    ASSERT_FALSE(table.at("cases").empty());
    for (const auto& row : table.at("cases")) {
        const std::string text = row.at(0).get<std::string>();
        SCOPED_TRACE(nlohmann::json(text).dump());
        const auto parsed = parse(text);
        if (row.at(1).is_null()) {
            EXPECT_FALSE(parsed) << describe(*parsed);
            if (!parsed)
                EXPECT_FALSE(parsed.error().empty());
        } else {
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(describe(*parsed), row.at(1).get<std::string>());
        }
    }
}

TEST(ParseAccelerator, SameKeysInOtherCaseAreTheSameHotkey) {
    EXPECT_EQ(parse("Alt+Space")->id(), parse("alt+SPACE")->id());
    EXPECT_NE(parse("Alt+Space")->id(), parse("Ctrl+Space")->id());
    EXPECT_NE(parse("Alt+Space")->id(), parse("Alt+S")->id());
}

// Each row spells one shortcut many ways: every spelling parses to the first one's hotkey and
// is described in one canonical spelling.
TEST(ParseAccelerator, SpellingsOfOneShortcutAreOneHotkeyWithOneDescription) {
    struct Case {
        std::vector<std::string> spellings;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {{"Alt+Space", " alt + space ", "ALT+SPACE", "Option+Space", "option + Space"},
         "Alt+Space"},
        {{"Ctrl+E", "ctrl+e", "Control+E", "control + e"}, "Ctrl+E"},
        {{"Control+Command+D", "Command+Control+D", "cmd+ctrl+d", "Super + Control + D"},
         "Ctrl+Super+D"},
        {{"Shift+Alt+K", "Alt+Shift+K", "shift+option+k"}, "Alt+Shift+K"},
        {{"Alt+Escape", "alt+esc", "Alt+ESC"}, "Alt+Esc"},
        {{"Ctrl+Enter", "ctrl+return"}, "Ctrl+Enter"},
    };
    for (const auto& c : cases) {
        const auto first = parse(c.spellings.front());
        ASSERT_TRUE(first) << c.spellings.front();
        for (const auto& spelling : c.spellings) {
            SCOPED_TRACE(spelling);
            const auto parsed = parse(spelling);
            ASSERT_TRUE(parsed) << parsed.error();
            EXPECT_EQ(*parsed, *first);
            EXPECT_EQ(parsed->id(), first->id());
            EXPECT_EQ(describe(*parsed), c.shown);
        }
    }
}

TEST(ParseAccelerator, InvalidTextsSayWhatIsWrong) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"", "the shortcut is empty"},
        {"   ", "the shortcut is empty"},
        {"Alt+", "a key is missing after the last '+'"},
        {"+Space", "an empty part between '+' signs"},
        {"Alt++Space", "an empty part between '+' signs"},
        {"Alt+Space+X", "'Space' is a key: nothing may follow it"},
        {"Alt", "a key is missing after the modifier 'Alt'"},
        {"Ctrl+Shift", "a key is missing after the modifier 'Shift'"},
        {"Hyper+Space", "unknown modifier 'Hyper'"},
        {"Alt+Spacebar", "unknown key 'Spacebar'"},
        {"Alt+F25", "unknown key 'F25'"},
        {"Alt+F0", "unknown key 'F0'"},
        {"Alt+AB", "unknown key 'AB'"},
        {"Alt+ä", "unknown key 'ä'"},
        // A modifier named twice, in any spelling, is a slip rather than a shortcut.
        {"Ctrl+Ctrl+E", "'Ctrl' names a modifier given already"},
        {"Alt+Alt+V", "'Alt' names a modifier given already"},
        {"Alt+Option+V", "'Option' names a modifier given already"},
        {"Control+Shift+ctrl+E", "'ctrl' names a modifier given already"},
        {"Cmd+Super+K", "'Super' names a modifier given already"},
        {"Shift+Alt+shift+F5", "'shift' names a modifier given already"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), c.message);
    }
}

// Grabbed, such a key could no longer be typed anywhere, not even by our own typing.
TEST(ParseAccelerator, AKeyThatTypesIsRefusedWithoutCtrlAltOrSuper) {
    struct Case {
        std::string text;
        std::string key;  // as written
    };
    const std::vector<Case> cases = {
        {"e", "e"},       {"Space", "Space"},         {"Enter", "Enter"},
        {"Shift+A", "A"}, {"shift + space", "space"}, {"Shift+Tab", "Tab"},
        {"7", "7"},       {"Shift+Minus", "Minus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), "Ctrl, Alt or Super must come with '" + c.key +
                                      "': alone or with Shift only, the key could no longer be "
                                      "typed anywhere (only F1 to F24 may go without)");
    }
}

}  // namespace
