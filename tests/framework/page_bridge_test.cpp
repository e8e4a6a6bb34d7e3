#include "framework/page_bridge.h"

#include <gtest/gtest.h>

namespace {

using namespace vormel::framework;
using nlohmann::json;

TEST(PageMessage, ReadsCommandAndArguments) {
    struct Case {
        std::string text;
        std::string command;
        json args;
    };
    const std::vector<Case> cases = {
        {R"({"cmd":"get_settings","args":null})", "get_settings", nullptr},
        {R"({"cmd":"get_settings"})", "get_settings", nullptr},
        {R"({"cmd":"update_settings","args":{"patch":{"general":{"a":1}}}})",
         "update_settings",
         {{"patch", {{"general", {{"a", 1}}}}}}},
        {R"({"cmd":"plugin:window|close","args":{},"extra":true})", "plugin:window|close",
         json::object()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = parse_page_message(c.text);
        ASSERT_TRUE(message.has_value()) << message.error();
        EXPECT_EQ(message->command, c.command);
        EXPECT_EQ(message->args, c.args);
    }
}

TEST(PageMessage, BadMessagesAreErrorsThatSayWhy) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "page message is not JSON"},
        {"{\"cmd\":", "page message is not JSON"},
        {"[\"get_settings\"]", "page message is not an object"},
        {"{\"args\":{}}", "page message names no command"},
        {"{\"cmd\":\"\"}", "page message names no command"},
        {"{\"cmd\":5}", "page message names no command"},
        {"{\"cmd\":\"set_shortcut\",\"args\":\"Alt+Space\"}",
         "the arguments of set_shortcut must be an object"},
        {"{\"cmd\":\"set_shortcut\",\"args\":[1]}",
         "the arguments of set_shortcut must be an object"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto message = parse_page_message(c.text);
        ASSERT_FALSE(message.has_value());
        EXPECT_EQ(message.error(), c.error);
    }
}

std::string nested_object(std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i)
        text += "{\"a\":";
    text += "1";
    text += std::string(levels, '}');
    return text;
}

TEST(PageMessage, DeepNestingIsRefusedBeforeAnyValueIsBuilt) {
    // What the page may send still passes: a settings patch as deep as the document allows.
    const std::string allowed =
        R"({"cmd":"update_settings","args":{"patch":)" + nested_object(128) + "}}";
    auto message = parse_page_message(allowed);
    ASSERT_TRUE(message.has_value()) << message.error();
    const json copy = message->args;  // what a command does with its arguments
    EXPECT_EQ(copy, message->args);

    // A patch or an event payload this deep overflowed the stack in the first copy.
    for (const std::string& hostile :
         {R"({"cmd":"update_settings","args":{"patch":)" + nested_object(150000) + "}}",
          R"({"cmd":"plugin:event|emit","args":{"event":"x","payload":)" +
              std::string(150000, '[') + std::string(150000, ']') + "}}"}) {
        auto refused = parse_page_message(hostile);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), "page message nests deeper than 136 levels");
    }
}

TEST(PageReply, CarriesResolvedAndRejectedValuesOfAnyKind) {
    EXPECT_EQ(json::parse(page_reply({true, {{"a", {1, 2}}}})),
              json({{"ok", true}, {"value", {{"a", {1, 2}}}}}));
    EXPECT_EQ(json::parse(page_reply({true, nullptr})), json({{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(json::parse(page_reply({false, "Command x not found"})),
              json({{"ok", false}, {"value", "Command x not found"}}));
}

TEST(PageScripts, TextThatIsNotUtf8IsReplacedNotThrown) {
    const std::string broken = "bad \xff\xfe byte";
    std::string script;
    EXPECT_NO_THROW(script = page_event_script("engine://transcript", json{{"text", broken}}));
    EXPECT_NE(script.find("engine://transcript"), std::string::npos);
    EXPECT_EQ(script.find('\xff'), std::string::npos);
    EXPECT_NO_THROW((void)page_reply({true, broken}));
    EXPECT_NO_THROW((void)page_bridge_script(broken));
}

TEST(PageScripts, TheBridgeCarriesTheWindowLabelAsAStringLiteral) {
    // A label is data, never script: quotes and line breaks stay inside the literal.
    const std::string script = page_bridge_script("main\"); alert(1); (\"\n");
    EXPECT_NE(script.find(R"(("main\"); alert(1); (\"\n", "vormel://focus-changed");)"),
              std::string::npos);
}

}  // namespace
