#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace vormel::framework;
using test_support::HeadlessApp;
using Events = std::vector<headless::DeliveredEvent>;

struct Counter {
    explicit Counter(int v) : value(v) {}
    std::atomic<int> value;  // not movable: registered in place
};

TEST(StateRegistry, FirstRegistrationWinsAndLookupsShareIt) {
    HeadlessApp h;
    EXPECT_EQ(h.app.try_state<Counter>(), nullptr);
    EXPECT_TRUE(h.app.manage<Counter>(1));
    EXPECT_FALSE(h.app.manage<Counter>(2));
    EXPECT_EQ(h.app.state<Counter>()->value.load(), 1);
    h.app.state<Counter>()->value = 5;
    App copy = h.app;
    EXPECT_EQ(copy.try_state<Counter>()->value.load(), 5);
    EXPECT_EQ(h.app.try_state<std::string>(), nullptr);  // types are told apart
}

TEST(StateRegistryDeathTest, LookingUpAnUnregisteredTypeAborts) {
    HeadlessApp h;
    EXPECT_DEATH(h.app.state<Counter>(), "state not managed: .*Counter");
}

TEST(MainThread, TasksRunInPostingOrderFromManyThreadsAndNeverInline) {
    HeadlessApp h;
    std::mutex mutex;
    std::vector<std::pair<int, int>> ran;  // (thread, sequence)
    bool inline_run = false;
    ASSERT_TRUE(h.app.run_on_main_thread([&] { inline_run = true; }).has_value());
    EXPECT_FALSE(inline_run);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                ASSERT_TRUE(h.app
                                .run_on_main_thread([&, t, i] {
                                    EXPECT_TRUE(h.app.is_main_thread());
                                    std::lock_guard lock(mutex);
                                    ran.emplace_back(t, i);
                                })
                                .has_value());
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(h.backend->run_pending(), 801u);
    EXPECT_TRUE(inline_run);
    ASSERT_EQ(ran.size(), 800u);
    std::vector<int> next(4, 0);
    for (auto [t, i] : ran)
        EXPECT_EQ(i, next[t]++) << "thread " << t;
}

TEST(MainThread, ATaskPostedByATaskRunsAfterTheOnesAlreadyQueued) {
    HeadlessApp h;
    std::vector<int> order;
    (void)h.app.run_on_main_thread([&] {
        order.push_back(1);
        (void)h.app.run_on_main_thread([&] { order.push_back(3); });
    });
    (void)h.app.run_on_main_thread([&] { order.push_back(2); });
    h.backend->run_pending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// An application made without the Builder may never run its loop (a test that ends, a tool): the
// work the framework queues for it must not keep it alive once its last handle is gone.
TEST(MainThread, QueuedFrameworkWorkDoesNotKeepAnApplicationWhoseLoopNeverRuns) {
    const std::pair<const char*, std::function<void(const App&)>> cases[] = {
        {"an event from another thread",
         [](const App& app) {
             std::thread([&] { EXPECT_TRUE(app.emit("tick", 1).has_value()); }).join();
         }},
        {"an event to one window from another thread",
         [](const App& app) {
             std::thread([&] { EXPECT_TRUE(app.emit_to("main", "tick", 1).has_value()); }).join();
         }},
        {"an exit", [](const App& app) { app.exit(3); }},
        {"a restart", [](const App& app) { app.restart(); }},
    };
    for (const auto& [what, queue_work] : cases) {
        auto backend = std::make_shared<headless::HeadlessBackend>();
        std::weak_ptr<Counter> registered;
        {
            App app = App::create(backend, {});
            WindowOptions main;
            main.label = "main";
            ASSERT_TRUE(app.create_window(main).has_value());
            app.manage<Counter>(0);
            registered = app.state<Counter>();
            queue_work(app);
        }
        EXPECT_TRUE(registered.expired()) << what;
        EXPECT_TRUE(backend->window("main")->events.empty()) << what;
    }
}

TEST(Emit, ReachesEveryPageAndKeepsPostingOrderFromAnotherThread) {
    HeadlessApp h;
    h.window("main");
    h.window("settings");
    ASSERT_TRUE(h.app.emit("first", 1).has_value());  // main thread: delivered at once
    EXPECT_EQ(h.backend->window("settings")->events, (Events{{"first", 1}}));
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            ASSERT_TRUE(h.app.emit("tick", i).has_value());
    }).join();
    EXPECT_EQ(h.backend->window("main")->events.size(), 1u);  // posted, not yet run
    h.backend->run_pending();
    for (const char* label : {"main", "settings"}) {
        auto events = h.backend->window(label)->events;
        ASSERT_EQ(events.size(), 51u) << label;
        for (int i = 0; i < 50; ++i)
            EXPECT_EQ(events[i + 1], (headless::DeliveredEvent{"tick", i}));
    }
}

TEST(Emit, ToOneWindowOnlyAndUnknownLabelIsAnError) {
    HeadlessApp h;
    h.window("main");
    h.window("status-hud");
    ASSERT_TRUE(h.app.emit_to("status-hud", "status-hud://state", "listening").has_value());
    EXPECT_EQ(h.backend->window("status-hud")->events,
              (Events{{"status-hud://state", "listening"}}));
    EXPECT_TRUE(h.backend->window("main")->events.empty());
    EXPECT_FALSE(h.app.emit_to("nowhere", "x", nullptr).has_value());
}

TEST(Windows, OptionsAreKeptAndLabelsAreUnique) {
    HeadlessApp h;
    WindowOptions options;
    options.label = "status-hud";
    options.page = "index.html?window=status-hud";
    options.visible = false;
    options.focusable = false;
    options.transparent = true;
    ASSERT_TRUE(h.app.create_window(options).has_value());
    auto record = h.backend->window("status-hud");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->options.page, "index.html?window=status-hud");
    EXPECT_TRUE(record->options.transparent);
    EXPECT_FALSE(record->visible);
    EXPECT_FALSE(record->focused);
    auto again = h.app.create_window(options);
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("status-hud"), std::string::npos);
    EXPECT_FALSE(h.app.create_window(WindowOptions{}).has_value());  // no label
}

TEST(Windows, CreationFailureIsAnErrorValueAndLeavesNoWindow) {
    HeadlessApp h;
    h.backend->fail_window_creation("no display");
    WindowOptions options;
    options.label = "settings";
    auto built = h.app.create_window(options);
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(), "no display");
    EXPECT_FALSE(h.app.get_window("settings").has_value());
}

TEST(Windows, CallsChangeTheWindowAndFailOnceItIsClosed) {
    HeadlessApp h;
    Window hud = h.window("status-hud");
    ASSERT_TRUE(hud.set_focusable(false).has_value());
    ASSERT_TRUE(hud.set_ignore_cursor_events(true).has_value());
    ASSERT_TRUE(hud.set_position({590, 736}).has_value());
    ASSERT_TRUE(hud.eval("document.body.dataset.window = 'status-hud'").has_value());
    ASSERT_TRUE(hud.hide().has_value());
    auto record = h.backend->window("status-hud");
    EXPECT_FALSE(record->focusable);
    EXPECT_TRUE(record->ignore_cursor_events);
    EXPECT_EQ(record->position, (PhysicalPosition{590, 736}));
    EXPECT_EQ(record->scripts,
              std::vector<std::string>{"document.body.dataset.window = 'status-hud'"});
    EXPECT_FALSE(*hud.is_visible());
    ASSERT_TRUE(hud.close().has_value());
    EXPECT_EQ(h.backend->destroyed_windows(), std::vector<std::string>{"status-hud"});
    auto after = hud.show();
    ASSERT_FALSE(after.has_value());
    EXPECT_EQ(after.error(), "window `status-hud` is closed");
    // A new window with the same label is not reachable through the old handle.
    Window reborn = h.window("status-hud");
    EXPECT_FALSE(hud.show().has_value());
    EXPECT_TRUE(reborn.show().has_value());
}

TEST(Windows, ACallFromAnotherThreadWaitsForTheMainThread) {
    HeadlessApp h;
    Window main = h.window("main");
    (void)main.hide();
    auto shown = std::async(std::launch::async, [main] { return main.show(); });
    // Nothing happens until the main thread runs its queue.
    EXPECT_EQ(shown.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_FALSE(h.backend->window("main")->visible);
    while (shown.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        h.backend->run_pending();
    }
    EXPECT_TRUE(shown.get().has_value());
    EXPECT_TRUE(h.backend->window("main")->visible);
}

TEST(Windows, PageLoadHandlerSeesStartedThenFinishedWithItsWindow) {
    HeadlessApp h;
    std::vector<std::string> seen;
    WindowOptions options;
    options.label = "status-hud";
    options.on_page_load = [&](App app, Window window, PageLoadEvent event) {
        EXPECT_TRUE(app.is_main_thread());
        seen.push_back(window.label() +
                       (event == PageLoadEvent::Started ? " started" : " finished"));
        if (event == PageLoadEvent::Finished)
            (void)window.eval("refresh()");
    };
    ASSERT_TRUE(h.app.create_window(options).has_value());
    h.backend->load_page("status-hud");
    EXPECT_EQ(seen, (std::vector<std::string>{"status-hud started", "status-hud finished"}));
    EXPECT_EQ(h.backend->window("status-hud")->scripts, std::vector<std::string>{"refresh()"});
}

TEST(Windows, MonitorsAsTheBackendReportsThem) {
    HeadlessApp h;
    const Monitor left{"L", {0, 0}, {1440, 900}, {{0, 25}, {1440, 875}}, 1.0};
    const Monitor right{"R", {1440, 0}, {2880, 1800}, {{1440, 0}, {2880, 1760}}, 2.0};
    h.backend->set_monitors({left, right});
    Window main = h.window("main");
    EXPECT_EQ(h.app.available_monitors().value(), (std::vector<Monitor>{left, right}));
    ASSERT_TRUE(main.set_position({2000, 100}).has_value());
    EXPECT_EQ(main.current_monitor().value(), right);
    h.backend->set_current_monitor("main", std::nullopt);
    EXPECT_EQ(main.current_monitor().value(), std::nullopt);
    h.backend->fail_window_calls("main", "gone away");
    EXPECT_EQ(main.current_monitor().error(), "gone away");
}

TrayOptions tray_options(std::vector<std::string>* clicks = nullptr) {
    TrayOptions options;
    options.id = "vormel-tray";
    options.icon = TrayImage{std::vector<std::uint8_t>(4 * 4 * 4, 0xff), 4, 4};
    options.icon_is_template = true;
    options.tooltip = "Vormel";
    options.menu.entries = {MenuItem{"tray-status", "Idle", false, std::nullopt}, MenuSeparator{},
                            MenuItem{"tray-quit", "Quit Vormel", true, "Cmd+Q"}};
    if (clicks != nullptr) {
        options.on_menu_event = [clicks](App app, const std::string& id) {
            EXPECT_TRUE(app.is_main_thread());
            clicks->push_back(id);
        };
        options.on_tray_icon_event = [clicks](App, const TrayIconEvent& event) {
            clicks->push_back(event.button == MouseButton::Left ? "icon-left" : "icon-other");
        };
    }
    return options;
}

TEST(Tray, BuiltFromOptionsAndClicksReachTheHandlers) {
    HeadlessApp h;
    std::vector<std::string> clicks;
    auto tray = h.app.create_tray(tray_options(&clicks));
    ASSERT_TRUE(tray.has_value()) << tray.error();
    auto record = h.backend->tray("vormel-tray");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->menu, tray_options().menu);
    EXPECT_TRUE(record->icon_is_template);
    EXPECT_EQ(record->tooltip, "Vormel");
    h.backend->click_menu_item("vormel-tray", "tray-quit");
    h.backend->tray_icon_event("vormel-tray", {TrayIconEvent::Kind::Click, MouseButton::Right});
    EXPECT_EQ(clicks, (std::vector<std::string>{"tray-quit", "icon-other"}));
}

TEST(Tray, ItemChangesFromAnyThreadAndUnknownItemsAreErrors) {
    HeadlessApp h;
    TrayIcon tray = h.app.create_tray(tray_options()).value();
    auto changed = std::async(std::launch::async, [tray]() -> std::expected<void, std::string> {
        if (auto text = tray.set_item_text("tray-status", "Listening 0:00"); !text)
            return text;
        return tray.set_item_enabled("tray-quit", false);
    });
    while (changed.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        h.backend->run_pending();
    }
    EXPECT_TRUE(changed.get().has_value());
    auto menu = h.backend->tray("vormel-tray")->menu;
    EXPECT_EQ(std::get<MenuItem>(menu.entries[0]).text, "Listening 0:00");
    EXPECT_FALSE(std::get<MenuItem>(menu.entries[2]).enabled);
    EXPECT_FALSE(tray.set_item_text("tray-nothing", "x").has_value());
    EXPECT_EQ(h.backend->tray("vormel-tray")->menu, menu);  // nothing changed
    ASSERT_TRUE(tray.set_tooltip("Vormel - Idle").has_value());
    ASSERT_TRUE(tray.set_title(std::nullopt).has_value());
    EXPECT_EQ(h.backend->tray("vormel-tray")->tooltip, "Vormel - Idle");
}

TEST(Tray, InvalidOptionsAndABackendRefusalAreErrorValues) {
    HeadlessApp h;
    auto bad_image = tray_options();
    bad_image.icon->rgba.pop_back();
    EXPECT_FALSE(h.app.create_tray(bad_image).has_value());
    auto duplicate_ids = tray_options();
    duplicate_ids.menu.entries.push_back(MenuItem{"tray-quit", "Again", true, std::nullopt});
    EXPECT_FALSE(h.app.create_tray(duplicate_ids).has_value());
    h.backend->fail_tray_creation("no status notifier");
    auto refused = h.app.create_tray(tray_options());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "no status notifier");
    EXPECT_FALSE(h.backend->tray("vormel-tray").has_value());
    h.backend->fail_tray_creation(std::nullopt);
    TrayIcon tray = h.app.create_tray(tray_options()).value();
    EXPECT_FALSE(h.app.create_tray(tray_options()).has_value());  // id in use
    EXPECT_FALSE(tray.set_icon(TrayImage{{1, 2, 3}, 1, 1}, false).has_value());
}

TEST(Paths, NamedAfterTheBundleIdentifier) {
    Context context;
    context.bundle_identifier = "com.quenstrallow.vormel";
    HeadlessApp h(context);
    auto dir = h.app.app_config_dir();
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(dir->filename(), "com.quenstrallow.vormel");
}

}  // namespace
