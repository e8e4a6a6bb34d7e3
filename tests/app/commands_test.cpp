#include "app/commands.h"

#include <atomic>
#include <cstdlib>
#include <latch>
#include <new>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "alloc_counter.h"
#include "framework/headless/headless.h"
#include "framework/invoke_bind.h"
#include "platform/permissions/fake_permissions.h"

namespace {

using namespace vormel::commands;
using namespace vormel::framework;
namespace framework = vormel::framework;
using framework::InvokeResult;
using nlohmann::json;
using vormel::platform::permissions::FakePermissions;

InvokeResult resolved(json value) {
    return {true, std::move(value)};
}
InvokeResult rejected(const std::string& text) {
    return {false, json(text)};
}

// The dispatcher on the headless backend with fake permissions; the test thread is the main
// thread.
struct Dispatcher {
    explicit Dispatcher(framework::CommandHandler handler = {}) {
        if (!handler)
            handler = invoke_handler({.permissions = permissions});
        app.emplace(framework::App::create(backend, {}, std::move(handler)));
        framework::WindowOptions main;
        main.label = "main";
        EXPECT_TRUE(app->create_window(main));
    }
    // The reply, which a synchronous command has sent before the dispatcher returned.
    InvokeResult now(const std::string& command, json args = json::object()) {
        auto reply = backend->invoke("main", command, std::move(args));
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::ready) << command;
        return reply.get();
    }
    // The reply of an asynchronous command, once its task has sent it.
    InvokeResult awaited(const std::string& command, json args = json::object()) {
        auto reply = backend->invoke("main", command, std::move(args));
        backend->run_pending();
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
        return reply.get();
    }
    std::shared_ptr<FakePermissions> permissions = std::make_shared<FakePermissions>();
    std::shared_ptr<framework::headless::HeadlessBackend> backend =
        std::make_shared<framework::headless::HeadlessBackend>();
    std::optional<framework::App> app;
};

TEST(MatchCommand, EveryNameOfTheTableAndOnlyThose) {
    const auto names = command_names();
    ASSERT_FALSE(names.empty());
    for (std::size_t row = 0; row < names.size(); ++row) {
        // A name shared by two rows would find the first of them here.
        const std::string name(names[row]);
        EXPECT_EQ(match_command(name), row) << name;

        std::string upper = name;
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        std::vector<std::string> near_misses = {
            upper,          name + " ", " " + name, name + "x", name.substr(0, name.size() - 1),
            name.substr(1), name + '\0'};
        // One byte off at every position: catches a comparison that skips part of the name.
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string off = name;
            off[i] = static_cast<char>(off[i] ^ 0x01);
            near_misses.push_back(off);
        }
        for (const auto& miss : near_misses)
            EXPECT_EQ(match_command(miss), std::nullopt) << "'" << miss << "' from " << name;
    }
    for (std::size_t length = 0; length <= 40; ++length) {
        EXPECT_EQ(match_command(std::string(length, 'a')), std::nullopt) << length;
        EXPECT_EQ(match_command(std::string(length, '_')), std::nullopt) << length;
    }
    // A name sharing the first eight bytes and the last eight with another one of its length.
    EXPECT_EQ(match_command("open_settings_status"), std::nullopt);
    const auto found = match_command("request_microphone");
    ASSERT_TRUE(found);
    EXPECT_EQ(names[*found], "request_microphone");
}

TEST(MatchCommand, AllocatesNothing) {
    const std::string names[] = {"greet", "cancel_model_download", "open_settings_window",
                                 "Greet", "open_settings_windoW",  std::string(100, 'x'),
                                 ""};
    int matched = 0;
    const int before = allocations_on_this_thread();
    for (const auto& name : names)
        matched += match_command(name).has_value() ? 1 : 0;
    const int during = allocations_on_this_thread() - before;
    EXPECT_EQ(matched, 3);
    EXPECT_EQ(during, 0);
    // The counter itself sees allocations.
    const int probe_before = allocations_on_this_thread();
    auto held = std::make_unique<std::string>(100, 'x');
    EXPECT_GT(allocations_on_this_thread(), probe_before);
}

TEST(Dispatcher, NamesOutsideTheTableAreLeftToTheFramework) {
    Dispatcher d;
    for (const char* name : {"Greet", "greet ", "grees", "gree", "", "greetings", "get_setting",
                             "open_settings_window_", "x", "cancel_model_downloads"}) {
        EXPECT_EQ(d.now(name, {{"name", "x"}}), rejected(fmt::format("Command {} not found", name)))
            << name;
    }
}

TEST(Dispatcher, EveryCommandOfTheTableIsAnsweredNotDeclined) {
    Dispatcher d;
    // toggle_dictation looks the engine up itself, and an unregistered state stops the program;
    // tests/engine/session runs it with an engine.
    // These two would fetch the manifest from its real host; their module tests them on loopback.
    const std::set<std::string_view> left_out = {"model_status", "download_model",
                                                 "toggle_dictation"};
    for (std::string_view table_name : command_names()) {
        if (left_out.contains(table_name))
            continue;
        const std::string name(table_name);
        auto reply = d.backend->invoke("main", name, json::object());
        d.backend->run_pending();
        ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
        const auto got = reply.get();
        EXPECT_TRUE(got.ok || got.value != json(fmt::format("Command {} not found", name))) << name;
    }
}

TEST(Dispatcher, GreetTakesOnlyAStringName) {
    Dispatcher d;
    EXPECT_EQ(d.now("greet", {{"name", "Ada"}}), resolved(greet("Ada")));
    EXPECT_TRUE(greet("Ada").starts_with("Hello, Ada!"));
    const std::string prefix = "invalid args `name` for command `greet`: ";
    EXPECT_EQ(d.now("greet", json::object()),
              rejected(prefix + "command greet missing required key name"));
    EXPECT_EQ(d.now("greet", json()), rejected(prefix + "command greet missing required key name"));
    for (const json& wrong : {json(5), json(nullptr), json::array({"Ada"}), json(true)}) {
        auto got = d.now("greet", {{"name", wrong}});
        EXPECT_FALSE(got.ok) << wrong;
        EXPECT_TRUE(got.value.get<std::string>().starts_with(prefix + "[json.exception"))
            << got.value;
    }
}

TEST(Dispatcher, MicrophoneStatusMapsEveryAuthorizationCode) {
    Dispatcher d;
    const std::pair<int, const char*> cases[] = {
        {0, "notDetermined"}, {1, "restricted"},   {2, "denied"},   {3, "granted"},
        {4, "denied"},        {-1, "unsupported"}, {1000, "denied"}};
    for (auto [code, text] : cases) {
        d.permissions->authorization = code;
        // Asked off the main thread: the sound server may be slow to answer.
        EXPECT_EQ(d.awaited("microphone_status"), resolved(text)) << code;
    }
}

TEST(Dispatcher, AccessibilityIsGrantedOrNotDeterminedNeverDenied) {
    Dispatcher d;
    d.permissions->trusted = false;
    EXPECT_EQ(d.now("accessibility_status"), resolved("notDetermined"));
    EXPECT_EQ(d.permissions->prompts, 0);
    EXPECT_EQ(d.now("request_accessibility"), resolved("notDetermined"));
    EXPECT_EQ(d.permissions->prompts, 1);
    d.permissions->trusted = true;
    EXPECT_EQ(d.now("accessibility_status"), resolved("granted"));
    EXPECT_EQ(d.now("request_accessibility"), resolved("granted"));
}

TEST(Dispatcher, OpenSettingsWindowRepliesNullAndOpensOnTheLoop) {
    Dispatcher d;
    EXPECT_EQ(d.now("open_settings_window"), resolved(nullptr));
    EXPECT_FALSE(d.backend->window("settings"));  // not before the loop runs the request
    d.backend->run_pending();
    EXPECT_TRUE(d.backend->window("settings"));
}

// ---- the key rules, with rows of the tests' own ------------------------------------------------

struct Probe {
    int value = 7;
};

TEST(Keys, TakenInOrderAndTheFirstFailureEndsTheCall) {
    int ran = 0;
    Dispatcher d([&](framework::Invoke&& call) {
        if (call.command == "probe") {
            return run_sync(
                call,
                [&](framework::App, std::shared_ptr<Probe> probe, std::string text) {
                    ++ran;
                    return json{{"probe", probe->value}, {"text", text}};
                },
                AppKey{}, StateKey<Probe>{"state"}, PayloadKey<std::string>{"text"});
        }
        if (call.command == "window") {
            return run_sync(
                call, [](std::string label) { return label; }, WindowKey{});
        }
        return false;
    });
    const std::string missing_state =
        "state not managed for field `state` on command `probe`. You must call `.manage()` "
        "before using this command";
    // The state key comes before the payload key, so its text wins even with no payload.
    EXPECT_EQ(d.now("probe", json::object()), rejected(missing_state));
    EXPECT_EQ(ran, 0);
    d.app->manage<Probe>();
    EXPECT_EQ(d.now("probe", json::object()),
              rejected("invalid args `text` for command `probe`: command probe missing required "
                       "key text"));
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(d.now("probe", {{"text", "hi"}}), resolved({{"probe", 7}, {"text", "hi"}}));
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(d.now("window"), resolved("main"));
}

TEST(Keys, AnyJsonValueIsAcceptedWhereTheRowTakesAnyValue) {
    Dispatcher d([](framework::Invoke&& call) {
        return run_sync(
            call,
            [](json patch) {
                return json{{"got", patch}};
            },
            PayloadKey<json>{"patch"});
    });
    for (const json& value : {json(nullptr), json(5), json::object(), json::array()})
        EXPECT_EQ(d.now("update", {{"patch", value}}), resolved({{"got", value}}));
    EXPECT_EQ(d.now("update", json::object()),
              rejected("invalid args `patch` for command `update`: command update missing "
                       "required key patch"));
}

TEST(Keys, BodyErrorsAreTheReplyText) {
    Dispatcher d([](framework::Invoke&& call) {
        return run_sync(call, []() -> std::expected<void, std::string> {
            return std::unexpected(std::string("engine busy"));
        });
    });
    EXPECT_EQ(d.now("anything"), rejected("engine busy"));
}

TEST(Keys, AsynchronousRowsReturnAtOnceAndReplyFromATask) {
    std::latch release(1);
    std::atomic<std::thread::id> body_thread;
    Dispatcher d([&](framework::Invoke&& call) {
        return run_async(
            std::move(call),
            [&](std::shared_ptr<Probe> probe) {
                body_thread = std::this_thread::get_id();
                release.wait();
                return probe->value;
            },
            StateKey<Probe>{"state"});
    });
    d.app->manage<Probe>();
    auto first = d.backend->invoke("main", "stop", json::object());
    auto second = d.backend->invoke("main", "stop", json::object());
    // Both calls are back from the dispatcher while their bodies still wait.
    EXPECT_EQ(first.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    release.count_down();
    EXPECT_EQ(first.get(), resolved(7));
    EXPECT_EQ(second.get(), resolved(7));
    EXPECT_NE(body_thread.load(), std::this_thread::get_id());
}

TEST(Keys, AsynchronousRowsTakeTheirKeysInsideTheTask) {
    Dispatcher d([&](framework::Invoke&& call) {
        return run_async(
            std::move(call), [](std::shared_ptr<Probe>) { return 1; }, StateKey<Probe>{"state"});
    });
    auto reply = d.backend->invoke("main", "check", json::object());
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reply.get(),
              rejected("state not managed for field `state` on command `check`. You must call "
                       "`.manage()` before using this command"));
}

}  // namespace
