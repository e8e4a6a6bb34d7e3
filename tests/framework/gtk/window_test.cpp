// The GTK backend for real, under Xvfb: pages from an asset table, commands, events, close
// requests.
#include <atomic>
#include <set>

#include <gtest/gtest.h>

#include "desktop.h"
#include "framework/invoke.h"
#include "x_display.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

// The page reports what it saw with the command "report"; the test ends the run then.
constexpr const char* kReportingPage = R"(<!doctype html>
<html><head><title>bridge page</title><script type="module" src="/app.js"></script></head>
<body>bridge</body></html>)";

constexpr const char* kRoundTripScript = R"(
const bridge = window.__VORMEL__;
const seen = { label: bridge.window.label, title: document.title };
async function outcome(promise) {
  try { return { resolved: await promise }; } catch (error) { return { rejected: error }; }
}
seen.echo = await outcome(bridge.invoke("echo", { value: { list: [1, "zwei", null], text: "ñ ✓" } }));
seen.noArgs = await outcome(bridge.invoke("echo"));
seen.failing = await outcome(bridge.invoke("fail"));
seen.unknown = await outcome(bridge.invoke("no_such_command"));
seen.later = await outcome(bridge.invoke("later", { n: 21 }));
seen.version = await outcome(bridge.app.getVersion());
seen.refused = await outcome(bridge.window.close());
seen.badArgs = await outcome(bridge.invoke("echo", 5));
await bridge.invoke("report", seen);
)";

TEST(GtkWindow, PageFromTheAssetTableRoundTripsCommandsWithRepliesAndRejections) {
    TestAssets assets({{"/index.html", kReportingPage}, {"/app.js", kRoundTripScript}});
    Context context = test_context(assets.table(), {"plugin:window|close"});
    WindowOptions main;
    main.label = "main";
    main.title = "round trip";
    context.main_window = main;

    std::vector<std::pair<std::string, PageLoadEvent>> loads;
    context.main_window->on_page_load = [&](App, Window window, PageLoadEvent event) {
        loads.emplace_back(window.label(), event);
    };
    std::optional<json> report;
    std::vector<std::thread> repliers;
    auto builder = gtk_builder();
    builder.context(context).invoke_handler([&](Invoke&& call) {
        EXPECT_TRUE(call.app.is_main_thread());
        EXPECT_EQ(call.window_label, "main");
        if (call.command == "echo") {
            call.reply.resolve(call.args.is_object() ? call.args.value("value", json()) : json());
        } else if (call.command == "fail") {
            call.reply.reject("it failed: ü");
        } else if (call.command == "later") {
            // Answered from another thread, after the handler has returned.
            repliers.emplace_back([reply = call.reply, n = call.args.at("n").get<int>()] {
                std::this_thread::sleep_for(50ms);
                reply.resolve(n * 2);
            });
        } else if (call.command == "report") {
            report = call.args;
            call.reply.resolve(nullptr);
            call.app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    EXPECT_EQ(run_on_gtk(builder), 0);
    for (auto& t : repliers)
        t.join();

    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->at("label"), "main");
    EXPECT_EQ(report->at("title"), "bridge page");
    EXPECT_EQ(report->at("echo"),
              json({{"resolved", {{"list", {1, "zwei", nullptr}}, {"text", "ñ ✓"}}}}));
    EXPECT_EQ(report->at("noArgs"), json({{"resolved", nullptr}}));
    EXPECT_EQ(report->at("failing"), json({{"rejected", "it failed: ü"}}));
    EXPECT_EQ(report->at("unknown"), json({{"rejected", "Command no_such_command not found"}}));
    EXPECT_EQ(report->at("later"), json({{"resolved", 42}}));
    EXPECT_EQ(report->at("version"), json({{"resolved", "0.1.6"}}));
    EXPECT_EQ(report->at("refused"),
              json({{"rejected", "plugin:window|close not allowed on window main"}}));
    EXPECT_EQ(report->at("badArgs"),
              json({{"rejected", "the arguments of echo must be an object"}}));
    ASSERT_GE(loads.size(), 2u);
    EXPECT_EQ(loads[0], std::make_pair(std::string("main"), PageLoadEvent::Started));
    EXPECT_EQ(loads[1], std::make_pair(std::string("main"), PageLoadEvent::Finished));
}

// Each page listens, says so, collects "tick" until "done", then reports what it got.
constexpr const char* kListeningScript = R"(
const bridge = window.__VORMEL__;
const ticks = [];
let dropped = 0;
const unlistenDropped = await bridge.listen("tick", () => { dropped += 1; });
unlistenDropped();
unlistenDropped();
await bridge.listen("tick", (e) => ticks.push(e.payload));
await bridge.listen("done", async (e) => {
  await bridge.invoke("report", { ticks, dropped, doneEvent: e.event });
});
await bridge.invoke("listening");
)";

TEST(GtkWindow, EventsPostedFromAnotherThreadReachEveryPageInPostingOrder) {
    TestAssets assets({{"/index.html", kReportingPage}, {"/app.js", kListeningScript}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    context.main_window = main;
    constexpr int kTicks = 300;

    std::map<std::string, json> reports;
    int listening = 0;
    std::thread emitter;
    auto builder = gtk_builder();
    builder.context(context)
        .setup([](App app) -> std::expected<void, std::string> {
            WindowOptions second;
            second.label = "second";
            second.visible = false;  // hidden pages get events too
            auto built = app.create_window(second);
            if (!built)
                return std::unexpected(built.error());
            return {};
        })
        .invoke_handler([&](Invoke&& call) {
            if (call.command == "listening") {
                call.reply.resolve(nullptr);
                if (++listening == 2) {
                    emitter = std::thread([app = call.app] {
                        for (int i = 0; i < kTicks; ++i)
                            EXPECT_TRUE(app.emit("tick", json{{"n", i}}).has_value());
                        EXPECT_TRUE(app.emit("done", nullptr).has_value());
                    });
                }
                return true;
            }
            if (call.command == "report") {
                reports[call.window_label] = call.args;
                call.reply.resolve(nullptr);
                if (reports.size() == 2)
                    call.app.exit(0);
                return true;
            }
            return false;
        });
    EXPECT_EQ(run_on_gtk(builder), 0);
    if (emitter.joinable())
        emitter.join();

    json expected = json::array();
    for (int i = 0; i < kTicks; ++i)
        expected.push_back({{"n", i}});
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& label : {"main", "second"}) {
        SCOPED_TRACE(label);
        EXPECT_EQ(reports[label].at("ticks"), expected);
        EXPECT_EQ(reports[label].at("dropped"), 0);
        EXPECT_EQ(reports[label].at("doneEvent"), "done");
    }
}

// ---- close requests, sent the way a window manager sends them ----------------------------------

TEST(GtkWindow, CloseRequestIsInterceptedAndTheWindowHiddenThenAnAllowedCloseEndsTheRun) {
    TestAssets assets({{"/index.html", "<!doctype html><title>x</title>close me"}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    main.title = "vormel close request test";
    context.main_window = main;

    std::atomic<bool> keep_windows{true};
    Mailbox<std::string> events;
    std::thread driver;
    auto builder = gtk_builder();
    builder.context(context);
    auto on_event = [&](App app, RunEvent& event) {
        switch (event.kind) {
            case RunEvent::Kind::Ready:
                driver = std::thread([&, app] {
                    XDisplay x;
                    ASSERT_TRUE(x.connected());
                    const XWindowId window = x.wait_for("vormel close request test");
                    ASSERT_NE(window, 0u);
                    ASSERT_TRUE(x.becomes_mapped(window, true));

                    x.send_delete(window);
                    EXPECT_EQ(events.take(), "close requested main");
                    EXPECT_TRUE(x.becomes_mapped(window, false));
                    auto kept = app.get_window("main");
                    ASSERT_TRUE(kept.has_value());
                    EXPECT_EQ(kept->is_visible(), (std::expected<bool, std::string>(false)));

                    ASSERT_TRUE(kept->show().has_value());
                    EXPECT_TRUE(x.becomes_mapped(window, true));
                    keep_windows = false;
                    x.send_delete(window);
                    EXPECT_EQ(events.take(), "close requested main");
                    EXPECT_EQ(events.take(), "exit requested");
                });
                break;
            case RunEvent::Kind::WindowCloseRequested:
                events.put("close requested " + event.label);
                if (keep_windows) {
                    event.prevent();
                    EXPECT_TRUE(app.get_window(event.label)->hide().has_value());
                }
                break;
            case RunEvent::Kind::ExitRequested:
                events.put("exit requested");
                break;
            case RunEvent::Kind::WindowPainted:
            case RunEvent::Kind::Exit:
                break;
        }
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    driver.join();
}

}  // namespace

namespace {

bool has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

TEST(GtkWindow, EveryOptionReachesTheXServerAndPositionsAreInPhysicalPixels) {
    TestAssets assets({{"/index.html", "<!doctype html><title>x</title>options"}});
    Context context = test_context(assets.table());
    WindowOptions plain;
    plain.label = "main";
    plain.title = "vormel plain window";
    plain.inner_size = {640, 480};
    context.main_window = plain;

    std::thread driver;
    auto builder = gtk_builder();
    builder.context(context).setup([](App app) -> std::expected<void, std::string> {
        WindowOptions hud;  // the floating status window's options
        hud.label = "status-hud";
        hud.page = "index.html?window=status-hud";
        hud.title = "vormel floating window";
        hud.inner_size = {260, 68};
        hud.resizable = false;
        hud.decorations = false;
        hud.transparent = true;
        hud.always_on_top = true;
        hud.visible_on_all_workspaces = true;
        hud.shadow = false;
        hud.focusable = false;
        hud.focused = false;
        auto built = app.create_window(hud);
        if (!built)
            return std::unexpected(built.error());
        return {};
    });
    auto check = [](App app) {
        XDisplay x;
        ASSERT_TRUE(x.connected());
        const XWindowId floating = x.wait_for("vormel floating window");
        const XWindowId ordinary = x.wait_for("vormel plain window");
        ASSERT_NE(floating, 0u);
        ASSERT_NE(ordinary, 0u);
        ASSERT_TRUE(x.becomes_mapped(floating, true));
        ASSERT_TRUE(x.becomes_mapped(ordinary, true));

        const auto hud = x.facts(floating);
        EXPECT_TRUE(has(hud.net_wm_state, "_NET_WM_STATE_ABOVE"));
        EXPECT_TRUE(has(hud.net_wm_state, "_NET_WM_STATE_STICKY"));
        EXPECT_EQ(hud.desktop, 0xFFFFFFFFL);
        EXPECT_FALSE(hud.takes_input);
        EXPECT_FALSE(hud.decorated);
        EXPECT_EQ(hud.depth, 32);
        EXPECT_EQ(std::make_pair(hud.width, hud.height), std::make_pair(260u, 68u));

        const auto main = x.facts(ordinary);
        EXPECT_FALSE(has(main.net_wm_state, "_NET_WM_STATE_ABOVE"));
        EXPECT_FALSE(has(main.net_wm_state, "_NET_WM_STATE_STICKY"));
        EXPECT_TRUE(main.takes_input);
        EXPECT_TRUE(main.decorated);
        EXPECT_EQ(main.depth, 24);
        EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(640u, 480u));

        // The screen of the private world: one 1920x1080 output, no panels.
        auto monitors = app.available_monitors();
        ASSERT_TRUE(monitors.has_value()) << monitors.error();
        ASSERT_EQ(monitors->size(), 1u);
        const Monitor& screen = monitors->front();
        EXPECT_EQ(screen.position, (PhysicalPosition{0, 0}));
        EXPECT_EQ(screen.size, (PhysicalSize{1920, 1080}));
        EXPECT_EQ(screen.work_area, (Rect{{0, 0}, {1920, 1080}}));
        EXPECT_EQ(screen.scale_factor, 1.0);

        auto window = app.get_window("status-hud");
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->current_monitor(),
                  (std::expected<std::optional<Monitor>, std::string>(screen)));
        EXPECT_EQ(window->outer_size(),
                  (std::expected<PhysicalSize, std::string>(PhysicalSize{260, 68})));
        ASSERT_TRUE(window->set_position({590, 736}).has_value());
        bool moved = false;
        for (int i = 0; i < 200 && !moved; ++i) {
            const auto now = x.facts(floating);
            moved = now.x == 590 && now.y == 736;
            if (!moved)
                std::this_thread::sleep_for(10ms);
        }
        EXPECT_TRUE(moved) << "at " << x.facts(floating).x << "," << x.facts(floating).y;

        // Ignoring the pointer empties the input shape; taking it again restores the whole window.
        // (The backend's X connection flushes when its loop is idle: poll for the change.)
        auto input_becomes = [&](bool empty) {
            for (int i = 0; i < 200; ++i) {
                if ((x.input_rectangles(floating) == 0) == empty)
                    return true;
                std::this_thread::sleep_for(10ms);
            }
            return false;
        };
        EXPECT_TRUE(input_becomes(false));
        ASSERT_TRUE(window->set_ignore_cursor_events(true).has_value());
        EXPECT_TRUE(input_becomes(true));
        ASSERT_TRUE(window->set_ignore_cursor_events(false).has_value());
        EXPECT_TRUE(input_becomes(false));

        ASSERT_TRUE(window->hide().has_value());
        EXPECT_TRUE(x.becomes_mapped(floating, false));
        ASSERT_TRUE(window->show().has_value());
        EXPECT_TRUE(x.becomes_mapped(floating, true));
    };
    auto on_event = [&](App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        driver = std::thread([check, app] {
            check(app);
            app.exit(0);
        });
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    driver.join();
}

}  // namespace

namespace {

// Reports each focus change of its window, and closes its window when asked to.
constexpr const char* kFocusScript = R"(
const bridge = window.__VORMEL__;
await bridge.window.onFocusChanged((e) => bridge.invoke("focus", { event: e.event, payload: e.payload }));
await bridge.listen("please-close", () => bridge.window.close());
await bridge.invoke("subscribed");
)";

TEST(GtkWindow, FocusChangesReachThePageAndThePageCanAskToClose) {
    TestAssets assets({{"/index.html", kReportingPage}, {"/app.js", kFocusScript}});
    Context context = test_context(assets.table());
    WindowOptions first;
    first.label = "main";
    first.title = "vormel focus one";
    context.main_window = first;

    Mailbox<std::string> seen;
    std::thread driver;
    auto builder = gtk_builder();
    builder.context(context)
        .setup([](App app) -> std::expected<void, std::string> {
            WindowOptions second;
            second.label = "other";
            second.title = "vormel focus two";
            auto built = app.create_window(second);
            if (!built)
                return std::unexpected(built.error());
            return {};
        })
        .invoke_handler([&](Invoke&& call) {
            if (call.command == "subscribed") {
                seen.put("subscribed " + call.window_label);
            } else if (call.command == "focus") {
                seen.put(call.window_label + " " + call.args.at("event").get<std::string>() + " " +
                         call.args.at("payload").dump());
            } else {
                return false;
            }
            call.reply.resolve(nullptr);
            return true;
        });
    auto drive = [&](App app) {
        std::set<std::string> subscribed;
        while (subscribed.size() < 2) {
            auto next = seen.take();
            ASSERT_TRUE(next.has_value());
            if (next->starts_with("subscribed "))
                subscribed.insert(*next);
        }
        XDisplay x;
        ASSERT_TRUE(x.becomes_mapped(x.wait_for("vormel focus one"), true));
        ASSERT_TRUE(x.becomes_mapped(x.wait_for("vormel focus two"), true));
        // Focus moves from one window to the other; each page hears about its own window.
        ASSERT_TRUE(app.get_window("main")->set_focus().has_value());
        EXPECT_EQ(seen.take(), "main vormel://focus-changed true");
        ASSERT_TRUE(app.get_window("other")->set_focus().has_value());
        const std::string one = seen.take().value_or("");
        const std::string two = seen.take().value_or("");
        std::set<std::string> moved{one, two};
        EXPECT_EQ(moved, (std::set<std::string>{"main vormel://focus-changed false",
                                                "other vormel://focus-changed true"}));
        ASSERT_TRUE(app.emit_to("other", "please-close", nullptr).has_value());
        EXPECT_EQ(seen.take(), "close requested other");
    };
    auto on_event = [&](App app, RunEvent& event) {
        if (event.kind == RunEvent::Kind::Ready) {
            driver = std::thread([drive, app] {
                drive(app);
                app.exit(0);
            });
        } else if (event.kind == RunEvent::Kind::WindowCloseRequested) {
            seen.put("close requested " + event.label);
        }
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    driver.join();
}

}  // namespace

namespace {

// "main" waits to hear that the late reply went out; "doomed" asks for it and is closed before
// it comes.
constexpr const char* kLateReplyScript = R"(
const bridge = window.__VORMEL__;
if (bridge.window.label === "main") {
  await bridge.listen("replied", () => bridge.invoke("report", { alive: true }));
  await bridge.invoke("main_ready");
} else {
  bridge.invoke("slow").then(() => {}, () => {});
}
)";

TEST(GtkWindow, AReplyThatComesAfterItsWindowClosedIsDroppedQuietly) {
    TestAssets assets({{"/index.html", kReportingPage}, {"/app.js", kLateReplyScript}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    context.main_window = main;

    std::thread replier;
    std::optional<json> report;
    auto builder = gtk_builder();
    builder.context(context).invoke_handler([&](Invoke&& call) -> bool {
        if (call.command == "main_ready") {
            WindowOptions doomed;
            doomed.label = "doomed";
            EXPECT_TRUE(call.app.create_window(doomed).has_value());
            call.reply.resolve(nullptr);
        } else if (call.command == "slow") {
            EXPECT_TRUE(call.window()->close().has_value());
            EXPECT_FALSE(call.app.get_window("doomed").has_value());
            replier = std::thread([reply = call.reply, app = call.app] {
                std::this_thread::sleep_for(100ms);
                reply.resolve("too late");
                EXPECT_TRUE(app.emit("replied", nullptr).has_value());
            });
        } else if (call.command == "report") {
            report = call.args;
            call.reply.resolve(nullptr);
            call.app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    EXPECT_EQ(run_on_gtk(builder), 0);
    if (replier.joinable())
        replier.join();
    EXPECT_EQ(report, (json{{"alive", true}}));
}

}  // namespace
