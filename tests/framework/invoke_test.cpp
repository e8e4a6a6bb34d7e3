#include "framework/invoke.h"

#include <thread>

#include <gtest/gtest.h>

#include "fixture.h"
#include "framework/builder.h"

namespace {

using namespace vormel::framework;
using nlohmann::json;
using test_support::HeadlessApp;

InvokeResult resolved(json value) {
    return {true, std::move(value)};
}
InvokeResult rejected(const std::string& text) {
    return {false, json(text)};
}

InvokeResult call(HeadlessApp& h, const std::string& command, json args = json::object(),
                  const std::string& label = "main") {
    auto reply = h.backend->invoke(label, command, std::move(args));
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
    return reply.get();
}

// The application's handler in these tests: "greet" and "later" (replied from another thread).
bool handler(Invoke&& call) {
    if (call.command == "greet") {
        auto name = call.arg<std::string>("name");
        if (!name)
            return call.reply.reject(name.error()), true;
        call.reply.resolve("Hello, " + *name + "!");
        return true;
    }
    if (call.command == "later") {
        std::thread([call = std::move(call)] { call.reply.resolve(42); }).detach();
        return true;
    }
    if (call.command == "forget")
        return true;  // takes the call and drops it
    return false;
}

TEST(Invoke, DeclinedOrUnhandledNamesAreRejectedAsNotFound) {
    HeadlessApp h({}, handler);
    h.window("main");
    for (const char* name : {"Greet", "greet ", "gree", "", "plugin_like"}) {
        EXPECT_EQ(call(h, name), rejected(fmt::format("Command {} not found", name))) << name;
    }
    HeadlessApp no_handler;
    no_handler.window("main");
    EXPECT_EQ(call(no_handler, "greet", {{"name", "x"}}), rejected("Command greet not found"));
}

TEST(Invoke, RepliesSynchronouslyOrLaterFromAnotherThread) {
    HeadlessApp h({}, handler);
    h.window("main");
    EXPECT_EQ(call(h, "greet", {{"name", "Ada"}}), resolved("Hello, Ada!"));
    EXPECT_EQ(call(h, "later"), resolved(42));
}

TEST(Invoke, ArgumentErrorsCarryTheKeyAndTheCommand) {
    HeadlessApp h({}, handler);
    h.window("main");
    EXPECT_EQ(call(h, "greet"),
              rejected("invalid args `name` for command `greet`: command greet missing required "
                       "key name"));
    EXPECT_EQ(call(h, "greet", nullptr),
              rejected("invalid args `name` for command `greet`: command greet missing required "
                       "key name"));
    auto wrong = call(h, "greet", {{"name", 7}});
    ASSERT_FALSE(wrong.ok);
    EXPECT_TRUE(wrong.value.get<std::string>().starts_with(
        "invalid args `name` for command `greet`: [json.exception.type_error"))
        << wrong.value;
}

TEST(Invoke, MissingStateHasItsOwnText) {
    HeadlessApp h;
    Invoke call{h.app, "get_settings", json::object(), "main", InvokeReply("get_settings", {})};
    auto missing = call.state<std::string>("state");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(),
              "state not managed for field `state` on command `get_settings`. You must call "
              "`.manage()` before using this command");
    h.app.manage<std::string>("here");
    EXPECT_EQ(*call.state<std::string>("state").value(), "here");
}

TEST(InvokeReply, OnlyTheFirstReplyIsSentAndADroppedCallIsRejected) {
    std::vector<InvokeResult> sent;
    {
        InvokeReply reply("x", [&](InvokeResult r) { sent.push_back(std::move(r)); });
        InvokeReply copy = reply;
        EXPECT_FALSE(reply.replied());
        EXPECT_TRUE(copy.resolve(1));
        EXPECT_FALSE(reply.reject("late"));
        EXPECT_FALSE(copy.resolve(2));
        EXPECT_TRUE(reply.replied());
    }
    EXPECT_EQ(sent, std::vector<InvokeResult>{resolved(1)});
    HeadlessApp h({}, handler);
    h.window("main");
    EXPECT_EQ(call(h, "forget"), rejected("command forget dropped without a reply"));
}

// A plugin that answers "plugin:opener|open_url" by echoing the url.
class Opener final : public Plugin {
  public:
    std::string_view name() const override { return "opener"; }
    std::expected<void, std::string> init(App) override { return {}; }
    bool on_command(App, std::string_view command, Invoke& call) override {
        if (command != "open_url")
            return false;
        auto url = call.arg<std::string>("url");
        if (!url)
            return call.reply.reject(url.error()), true;
        call.reply.resolve(*url);
        return true;
    }
};

TEST(FrameworkCommands, TheAccessCheckDecidesPerWindowAndCommand) {
    Context context;
    context.version = "0.1.6";
    context.access_check = [](std::string_view label, std::string_view key) {
        if (key == "plugin:window|close")
            return label == "main" || label == "settings";
        return key.starts_with("plugin:app|") || key.starts_with("plugin:window|") ||
               key.starts_with("plugin:event|");
    };
    std::vector<RunEvent::Kind> seen;
    struct Case {
        std::string label;
        std::string command;
        InvokeResult expected;
    };
    const Case cases[] = {
        {"status-hud", "plugin:window|close",
         rejected("plugin:window|close not allowed on window status-hud")},
        {"status-hud", "plugin:opener|open_url",
         rejected("plugin:opener|open_url not allowed on window status-hud")},
        {"main", "plugin:app|version", resolved("0.1.6")},
        {"status-hud", "plugin:window|start_dragging", resolved(nullptr)},
        {"main", "plugin:window|no_such_command",
         rejected("Command plugin:window|no_such_command not found")},
        {"main", "plugin:event|listen", resolved(nullptr)},
    };
    for (const auto& c : cases) {
        HeadlessApp h(context, handler);
        h.window(c.label);
        EXPECT_EQ(call(h, c.command, json::object(), c.label), c.expected)
            << c.label << " " << c.command;
        EXPECT_EQ(h.backend->window_labels(), std::vector<std::string>{c.label});
    }
    HeadlessApp h(context);
    h.window("status-hud");
    call(h, "plugin:window|start_dragging", json::object(), "status-hud");
    EXPECT_EQ(h.backend->window("status-hud")->drags, 1);
    h.window("main");
    EXPECT_EQ(call(h, "plugin:window|close"), resolved(nullptr));
    EXPECT_EQ(h.backend->destroyed_windows(), std::vector<std::string>{"main"});
    // Without an access check nothing of the framework's own is callable.
    HeadlessApp closed;
    closed.window("main");
    EXPECT_FALSE(call(closed, "plugin:app|version").ok);
}

TEST(FrameworkCommands, PluginCommandsReachTheirPluginAfterTheCheck) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    Context context;
    context.access_check = [](std::string_view label, std::string_view) { return label == "main"; };
    WindowOptions main;
    main.label = "main";
    context.main_window = main;
    std::vector<InvokeResult> results;
    Builder(backend)
        .context(context)
        .plugin(std::make_unique<Opener>())
        .run([&](App app, RunEvent& event) {
            if (event.kind != RunEvent::Kind::Ready)
                return;
            WindowOptions hud;
            hud.label = "status-hud";
            (void)app.create_window(hud);
            results.push_back(
                backend->invoke("main", "plugin:opener|open_url", {{"url", "https://x"}}).get());
            results.push_back(
                backend->invoke("main", "plugin:opener|open_path", {{"path", "/"}}).get());
            results.push_back(
                backend->invoke("status-hud", "plugin:opener|open_url", {{"url", "https://x"}})
                    .get());
            app.exit(0);
        });
    EXPECT_EQ(results,
              (std::vector<InvokeResult>{
                  resolved("https://x"), rejected("Command plugin:opener|open_path not found"),
                  rejected("plugin:opener|open_url not allowed on window status-hud")}));
}

TEST(FrameworkCommands, PageEmitsReachOtherPages) {
    Context context;
    context.access_check = [](std::string_view, std::string_view) { return true; };
    HeadlessApp h(context);
    h.window("main");
    h.window("settings");
    EXPECT_EQ(call(h, "plugin:event|emit", {{"event", "ping"}, {"payload", {{"a", 1}}}}),
              resolved(nullptr));
    EXPECT_EQ(h.backend->window("settings")->events,
              (std::vector<headless::DeliveredEvent>{{"ping", {{"a", 1}}}}));
    EXPECT_FALSE(call(h, "plugin:event|emit", {{"payload", 1}}).ok);
}

}  // namespace
