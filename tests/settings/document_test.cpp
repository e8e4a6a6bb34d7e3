#include "settings/document.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

using vormel::settings::JsonMap;
using vormel::settings::kMaxNesting;
using vormel::settings::parse_json_text;
using vormel::settings::read_settings;
using vormel::settings::Settings;
using vormel::settings::SettingsChanged;
using vormel::settings::to_compact_text;
using vormel::settings::to_pretty_text;
using vormel::settings::UpdateChannel;
using json = nlohmann::json;

constexpr std::string_view kDefaultPretty = R"({
  "schemaVersion": 1,
  "general": {
    "launchAtLogin": false,
    "showInMenuBar": true,
    "showInDock": false,
    "showStatusOverlay": true,
    "appearance": "auto",
    "interfaceLanguage": "en-US",
    "updateChannel": "stable",
    "autoCheckUpdates": true,
    "onboardingCompleted": false
  },
  "dictation": {
    "shortcut": {
      "accelerator": null
    },
    "language": "auto",
    "inputDeviceId": null,
    "activeModelId": null
  },
  "text": {
    "autoCapitalize": true,
    "autoPunctuate": true,
    "smartFormatting": true,
    "removeFillers": false,
    "profanityFilter": false,
    "customVocabulary": []
  }
})";

std::expected<Settings, std::string> read_text(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed)
        return std::unexpected("parse: " + parsed.error());
    return read_settings(*parsed);
}

TEST(SettingsDocument, EmptyObjectReadsAndWritesAsTheDefaultDocument) {
    auto read = read_text("{}");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, Settings{});
    auto pretty = to_pretty_text(*read);
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(*pretty, kDefaultPretty);
}

struct ValidCase {
    const char* name;
    const char* input;
    std::function<void(Settings&)> expected;  // applied to the default document
};

TEST(SettingsDocument, ValidDocumentsReadLenientlyAndRoundTrip) {
    const ValidCase cases[] = {
        {"appearance number reads as auto", R"({"general": {"appearance": 5}})", [](Settings&) {}},
        {"appearance object reads as auto", R"({"general": {"appearance": {"x": 1}}})",
         [](Settings&) {}},
        {"unknown appearance kept", R"({"general": {"appearance": "sepia"}})",
         [](Settings& s) { s.general.appearance = "sepia"; }},
        {"empty appearance kept", R"({"general": {"appearance": ""}})",
         [](Settings& s) { s.general.appearance = ""; }},
        {"empty sections take defaults", R"({"general": {}, "dictation": {}, "text": {}})",
         [](Settings&) {}},
        {"channel beta", R"({"general": {"updateChannel": "beta"}})",
         [](Settings& s) { s.general.update_channel = UpdateChannel::Beta; }},
        {"channel as one-member object", R"({"general": {"updateChannel": {"beta": null}}})",
         [](Settings& s) { s.general.update_channel = UpdateChannel::Beta; }},
        {"channel stable object", R"({"general": {"updateChannel": {"stable": null}}})",
         [](Settings&) {}},
        {"schemaVersion 0 kept", R"({"schemaVersion": 0})",
         [](Settings& s) { s.schema_version = 0; }},
        {"schemaVersion largest", R"({"schemaVersion": 4294967295})",
         [](Settings& s) { s.schema_version = 4294967295u; }},
        {"vocabulary unchanged", R"({"text": {"customVocabulary": [" a ", "a", "a", ""]}})",
         [](Settings& s) {
             s.text.custom_vocabulary = {" a ", "a", "a", ""};
         }},
        {"empty accelerator", R"({"dictation": {"shortcut": {"accelerator": ""}}})",
         [](Settings& s) { s.dictation.shortcut.accelerator = ""; }},
        {"accelerator and ids", R"({"dictation": {"shortcut": {"accelerator": "Ctrl+Shift+D"},
           "inputDeviceId": "mic-2", "activeModelId": null, "language": "de"}})",
         [](Settings& s) {
             s.dictation.shortcut.accelerator = "Ctrl+Shift+D";
             s.dictation.input_device_id = "mic-2";
             s.dictation.language = "de";
         }},
        {"capitalised key is unrecognised", R"({"LaunchAtLogin": true})",
         [](Settings& s) { s.extra.emplace("LaunchAtLogin", true); }},
        {"letter case differs inside a section", R"({"general": {"launchatlogin": true}})",
         [](Settings& s) { s.general.extra.emplace("launchatlogin", true); }},
        {"showInDock true is read as true", R"({"general": {"showInDock": true,
           "showInMenuBar": false}})",
         [](Settings& s) {
             s.general.show_in_dock = true;
             s.general.show_in_menu_bar = false;
         }},
        {"repeated key counts with its last value",
         R"({"general": {"launchAtLogin": true, "launchAtLogin": false, "onboardingCompleted": false,
           "onboardingCompleted": true}})",
         [](Settings& s) { s.general.onboarding_completed = true; }},
        {"null unrecognised value carried", R"({"later": null})",
         [](Settings& s) { s.extra.emplace("later", nullptr); }},
        {"unrecognised keys at every depth",
         R"({"z": 1, "a": {"y": 2, "b": [3]}, "general": {"zz": true},
           "dictation": {"shortcut": {"mods": ["Alt"]}, "x": 1.5}, "text": {"extraRule": "no"}})",
         [](Settings& s) {
             s.extra.emplace("z", 1);
             s.extra.emplace("a", json::parse(R"({"y": 2, "b": [3]})"));
             s.general.extra.emplace("zz", true);
             s.dictation.shortcut.extra.emplace("mods", json::array({"Alt"}));
             s.dictation.extra.emplace("x", 1.5);
             s.text.extra.emplace("extraRule", "no");
         }},
        {"every boolean flipped",
         R"({"general": {"launchAtLogin": true, "showStatusOverlay": false,
           "autoCheckUpdates": false, "onboardingCompleted": true},
           "text": {"autoCapitalize": false, "autoPunctuate": false, "smartFormatting": false,
           "removeFillers": true, "profanityFilter": true}})",
         [](Settings& s) {
             s.general.launch_at_login = true;
             s.general.show_status_overlay = false;
             s.general.auto_check_updates = false;
             s.general.onboarding_completed = true;
             s.text = {false, false, false, true, true, {}, {}};
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Settings expected;
        c.expected(expected);
        auto read = read_text(c.input);
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(*read, expected);
        // What is written reads back as the same document and writes the same bytes again.
        auto pretty = to_pretty_text(*read);
        ASSERT_TRUE(pretty.has_value());
        auto again = read_text(*pretty);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, *read);
        EXPECT_EQ(to_pretty_text(*again).value(), *pretty);
        auto compact = read_text(to_compact_text(*read));
        ASSERT_TRUE(compact.has_value()) << compact.error();
        EXPECT_EQ(*compact, *read);
    }
}

struct InvalidCase {
    const char* input;
    const char* error;
};

TEST(SettingsDocument, InvalidDocumentsNameTheFirstOffendingValue) {
    const InvalidCase cases[] = {
        {R"([])", "invalid type: array, expected an object"},
        {R"("settings")", R"(invalid type: string "settings", expected an object)"},
        {R"(null)", "invalid type: null, expected an object"},
        {R"({"general": null})", "general: invalid type: null, expected an object"},
        {R"({"dictation": []})", "dictation: invalid type: array, expected an object"},
        {R"({"text": 1})", "text: invalid type: integer `1`, expected an object"},
        {R"({"dictation": {"shortcut": null}})",
         "dictation.shortcut: invalid type: null, expected an object"},
        {R"({"general": {"launchAtLogin": null}})",
         "general.launchAtLogin: invalid type: null, expected a boolean"},
        {R"({"general": {"showInMenuBar": "yes"}})",
         R"(general.showInMenuBar: invalid type: string "yes", expected a boolean)"},
        {R"({"text": {"removeFillers": 0}})",
         "text.removeFillers: invalid type: integer `0`, expected a boolean"},
        {R"({"general": {"interfaceLanguage": null}})",
         "general.interfaceLanguage: invalid type: null, expected a string"},
        {R"({"dictation": {"language": 7}})",
         "dictation.language: invalid type: integer `7`, expected a string"},
        {R"({"dictation": {"shortcut": {"accelerator": false}}})",
         "dictation.shortcut.accelerator: invalid type: boolean `false`, expected a string or "
         "null"},
        {R"({"dictation": {"inputDeviceId": 3}})",
         "dictation.inputDeviceId: invalid type: integer `3`, expected a string or null"},
        {R"({"dictation": {"activeModelId": []}})",
         "dictation.activeModelId: invalid type: array, expected a string or null"},
        {R"({"general": {"updateChannel": "nightly"}})",
         R"(general.updateChannel: unknown variant "nightly", expected "stable" or "beta")"},
        {R"({"general": {"updateChannel": "Beta"}})",
         R"(general.updateChannel: unknown variant "Beta", expected "stable" or "beta")"},
        {R"({"general": {"updateChannel": {"Stable": null}}})",
         R"(general.updateChannel: unknown variant "Stable", expected "stable" or "beta")"},
        {R"({"general": {"updateChannel": {"beta": 1}}})",
         "general.updateChannel.beta: invalid type: integer `1`, expected null"},
        {R"({"general": {"updateChannel": {"beta": null, "stable": null}}})",
         R"(general.updateChannel: invalid value: object with 2 members, expected "stable" or "beta")"},
        {R"({"general": {"updateChannel": {}}})",
         R"(general.updateChannel: invalid value: object with 0 members, expected "stable" or "beta")"},
        {R"({"general": {"updateChannel": null}})",
         R"(general.updateChannel: invalid type: null, expected "stable" or "beta")"},
        {R"({"schemaVersion": 1.0})",
         "schemaVersion: invalid type: floating point `1.0`, expected an integer from 0 to "
         "4294967295"},
        {R"({"schemaVersion": 1e0})",
         "schemaVersion: invalid type: floating point `1.0`, expected an integer from 0 to "
         "4294967295"},
        {R"({"schemaVersion": -1})",
         "schemaVersion: invalid value: integer `-1`, expected an integer from 0 to 4294967295"},
        {R"({"schemaVersion": 4294967296})",
         "schemaVersion: invalid value: integer `4294967296`, expected an integer from 0 to "
         "4294967295"},
        {R"({"schemaVersion": "1"})",
         R"(schemaVersion: invalid type: string "1", expected an integer from 0 to 4294967295)"},
        {R"({"text": {"customVocabulary": null}})",
         "text.customVocabulary: invalid type: null, expected an array of strings"},
        {R"({"text": {"customVocabulary": "word"}})",
         R"(text.customVocabulary: invalid type: string "word", expected an array of strings)"},
        {R"({"text": {"customVocabulary": ["a", 2, null]}})",
         "text.customVocabulary[1]: invalid type: integer `2`, expected a string"},
        // Members are read in byte-wise key order: "dictation" before "general".
        {R"({"general": null, "dictation": null})",
         "dictation: invalid type: null, expected an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto read = read_text(c.input);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
}

TEST(SettingsDocument, UnrecognisedKeysFollowListedKeysInByteOrderAtEveryDepth) {
    // Keys arrive in no particular order; "B" (0x42) sorts before "a", and "é" after "z".
    auto read = read_text(R"({"zeta": {"y": 1, "B": [], "a": {"z": {}, "c": "d"}}, "alpha": 2.5,
        "é": "ü", "text": {"customVocabulary": ["naïve", "tab\there"], "zzz": null},
        "dictation": {"shortcut": {"mods": {"second": 2, "first": 1}, "accelerator": "Alt+Space"}},
        "general": {"theme2": false, "interfaceLanguage": "es"}})");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(to_pretty_text(*read).value(), R"({
  "schemaVersion": 1,
  "general": {
    "launchAtLogin": false,
    "showInMenuBar": true,
    "showInDock": false,
    "showStatusOverlay": true,
    "appearance": "auto",
    "interfaceLanguage": "es",
    "updateChannel": "stable",
    "autoCheckUpdates": true,
    "onboardingCompleted": false,
    "theme2": false
  },
  "dictation": {
    "shortcut": {
      "accelerator": "Alt+Space",
      "mods": {
        "first": 1,
        "second": 2
      }
    },
    "language": "auto",
    "inputDeviceId": null,
    "activeModelId": null
  },
  "text": {
    "autoCapitalize": true,
    "autoPunctuate": true,
    "smartFormatting": true,
    "removeFillers": false,
    "profanityFilter": false,
    "customVocabulary": [
      "naïve",
      "tab\there"
    ],
    "zzz": null
  },
  "alpha": 2.5,
  "zeta": {
    "B": [],
    "a": {
      "c": "d",
      "z": {}
    },
    "y": 1
  },
  "é": "ü"
})");
    EXPECT_EQ(
        to_compact_text(*read),
        R"({"schemaVersion":1,"general":{"launchAtLogin":false,"showInMenuBar":true,)"
        R"("showInDock":false,"showStatusOverlay":true,"appearance":"auto","interfaceLanguage":"es",)"
        R"("updateChannel":"stable","autoCheckUpdates":true,"onboardingCompleted":false,)"
        R"("theme2":false},"dictation":{"shortcut":{"accelerator":"Alt+Space","mods":{"first":1,)"
        R"("second":2}},"language":"auto","inputDeviceId":null,"activeModelId":null},"text":{)"
        R"("autoCapitalize":true,"autoPunctuate":true,"smartFormatting":true,"removeFillers":false,)"
        R"("profanityFilter":false,"customVocabulary":["naïve","tab\there"],"zzz":null},)"
        R"("alpha":2.5,"zeta":{"B":[],"a":{"c":"d","z":{}},"y":1},"é":"ü"})");
}

TEST(SettingsDocument, StringsUseShortEscapesLowerCaseHexAndPlainUtf8) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"quote \" backslash \\ slash /", R"("quote \" backslash \\ slash /")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"Español – 日本語 😀", "\"Español – 日本語 😀\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        Settings s;
        s.general.interface_language = c.text;
        auto pretty = to_pretty_text(s);
        ASSERT_TRUE(pretty.has_value());
        EXPECT_NE(pretty->find("\"interfaceLanguage\": " + c.written + ",\n"), std::string::npos)
            << *pretty;
        EXPECT_NE(to_compact_text(s).find("\"interfaceLanguage\":" + c.written + ","),
                  std::string::npos);
        EXPECT_EQ(read_text(*pretty).value(), s);
    }
}

TEST(SettingsDocument, InvalidUtf8FailsThePrettyFormAndIsReplacedInTheCompactForm) {
    Settings s;
    s.dictation.language = "bad \xff byte";
    auto pretty = to_pretty_text(s);
    ASSERT_FALSE(pretty.has_value());
    EXPECT_NE(pretty.error().find("invalid UTF-8"), std::string::npos) << pretty.error();
    EXPECT_NE(to_compact_text(s).find("\"language\":\"bad \xEF\xBF\xBD byte\""), std::string::npos);
}

TEST(SettingsDocument, ExtraKeyNamingAListedFieldNeverReplacesIt) {
    Settings s;
    s.general.extra.emplace("launchAtLogin", "shadow");
    s.extra.emplace("general", 5);
    auto pretty = to_pretty_text(s);
    ASSERT_TRUE(pretty.has_value());
    EXPECT_EQ(*pretty, kDefaultPretty);
}

TEST(SettingsDocument, ChangedPayloadIsCompactWithSettingsThenOrigin) {
    SettingsChanged changed{Settings{}, "settings"};
    changed.settings.general.launch_at_login = true;
    EXPECT_EQ(
        to_compact_text(changed),
        R"({"settings":{"schemaVersion":1,"general":{"launchAtLogin":true,"showInMenuBar":true,)"
        R"("showInDock":false,"showStatusOverlay":true,"appearance":"auto",)"
        R"("interfaceLanguage":"en-US","updateChannel":"stable","autoCheckUpdates":true,)"
        R"("onboardingCompleted":false},"dictation":{"shortcut":{"accelerator":null},)"
        R"("language":"auto","inputDeviceId":null,"activeModelId":null},"text":{)"
        R"("autoCapitalize":true,"autoPunctuate":true,"smartFormatting":true,)"
        R"("removeFillers":false,"profanityFilter":false,"customVocabulary":[]}},)"
        R"("origin":"settings"})");
}

std::string nested(std::size_t levels) {
    return "{\"x\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
}

TEST(SettingsDocument, ParseAcceptsOneJsonTextOnly) {
    struct Case {
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {" \t\r\n{} \n", true},
        {"", false},
        {"   ", false},
        {"{} {}", false},
        {"{} x", false},
        {"\xEF\xBB\xBF{}", false},
        {"{\"a\": \"\xff\"}", false},
        {"{\"a\": \"\\ud800\"}", false},  // a lone surrogate is not text
        {"{\"a\": 1e400}", false},
        {"{\"a\": 1} // note", false},
        {nested(kMaxNesting), true},
        {nested(kMaxNesting + 1), false},
        {nested(200000), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(parse_json_text(c.text).has_value(), c.accepted);
    }
}

}  // namespace
