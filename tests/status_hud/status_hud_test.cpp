#include "status_hud/status_hud.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "app/desktop_shell.h"
#include "app/lib.h"
#include "framework/headless/headless.h"
#include "platform/permissions/fake_permissions.h"
#include "platform/permissions/permissions.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using vormel::testing::TempDir;
namespace framework = vormel::framework;
using framework::Monitor;
using framework::PhysicalPosition;
using framework::Rect;
using nlohmann::json;
using vormel::status_hud::HudPhase;
using vormel::status_hud::StatusHudState;
namespace hud = vormel::status_hud;

Monitor monitor(std::string name, Rect geometry, Rect work) {
    return Monitor{std::move(name), geometry.position, geometry.size, work, 1.0};
}

// Two displays side by side; the right one has a panel along its bottom.
const Monitor kLeft = monitor("LEFT", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}});
const Monitor kRight = monitor("RIGHT", {{1920, 0}, {1440, 900}}, {{1920, 25}, {1440, 875}});

// The application with the real command table on the headless backend; the test thread is the
// main thread. `main` is an ordinary focused window.
struct Hud {
    explicit Hud(bool with_settings = true, bool with_hud_state = true, bool with_main = true) {
        app.emplace(framework::App::create(
            backend, {},
            vormel::commands::invoke_handler(
                {.permissions =
                     std::make_shared<vormel::platform::permissions::FakePermissions>()})));
        if (with_settings)
            app->manage<vormel::settings::SettingsState>(
                vormel::settings::SettingsState::load(dir.path() / "settings.json"));
        if (with_hud_state)
            app->manage<StatusHudState>();
        framework::WindowOptions main;
        main.label = main_label = with_main ? "main" : "other";
        EXPECT_TRUE(app->create_window(main));
        backend->set_monitors({kLeft, kRight});
    }
    std::optional<framework::headless::WindowRecord> window() const {
        return backend->window("status-hud");
    }
    std::vector<framework::headless::DeliveredEvent> hud_events() const {
        std::vector<framework::headless::DeliveredEvent> found;
        const auto record = backend->window(main_label);
        for (const auto& e : record->events) {
            if (e.event == "status-hud://state")
                found.push_back(e);
        }
        return found;
    }
    framework::InvokeResult command(const std::string& name, json args = json::object()) {
        auto reply = backend->invoke(main_label, name, std::move(args));
        backend->run_pending();
        return reply.get();
    }
    void overlay(bool on) {
        const auto reply =
            command("update_settings", {{"patch", {{"general", {{"showStatusOverlay", on}}}}}});
        ASSERT_TRUE(reply.ok) << reply.value.dump();
        backend->run_pending();
    }
    std::optional<HudPhase> stored() {
        return hud::status_hud_state(*app->state<StatusHudState>());
    }

    TempDir dir;
    std::string main_label;
    std::shared_ptr<framework::headless::HeadlessBackend> backend =
        std::make_shared<framework::headless::HeadlessBackend>();
    std::optional<framework::App> app;
};

template <class T>
void poison(vormel::Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw std::runtime_error("left inside the lock");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(guarded.is_poisoned());
}

TEST(HudPosition, BottomCentreOfTheWorkAreaInPhysicalPixels) {
    struct Case {
        Rect work;
        PhysicalPosition expected;
        double scale = 1.0;
    };
    const Case cases[] = {
        {{{0, 25}, {1440, 875}}, {590, 736}},
        // An odd margin is truncated.
        {{{0, 0}, {1441, 900}}, {590, 736}},
        // Narrower than the HUD: its left edge; lower than the HUD: its top edge.
        {{{100, 40}, {200, 900}}, {100, 776}},
        {{{0, 50}, {1920, 100}}, {830, 50}},
        {{{0, 50}, {0, 0}}, {0, 50}},
        // A display left of and above the primary one.
        {{{-1920, -200}, {1920, 1040}}, {-1090, 676}},
        // A display with scale factor 2: the window is 520 x 136 pixels there, centred all the
        // same, and as far above the bottom edge in logical pixels.
        {{{3840, 0}, {2880, 1750}}, {5020, 1422}, 2.0},
        // 3840 x 2160 at scale 2 with a 56-pixel panel along the bottom.
        {{{0, 0}, {3840, 2104}}, {1660, 1776}, 2.0},
        {{{0, 0}, {2880, 1800}}, {1245, 1554}, 1.5},
        // A scale the desktop cannot mean counts as 1.
        {{{0, 25}, {1440, 875}}, {590, 736}, 0.0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hud::hud_position(c.work, c.scale), c.expected)
            << c.work.position.x << "," << c.work.position.y << " " << c.work.size.width << "x"
            << c.work.size.height;
    }
}

TEST(StatusHud, FirstShowBuildsAnUnfocusableWindowOnTheMainWindowsDisplay) {
    Hud h;
    h.backend->set_current_monitor("main", kRight);
    hud::show(*h.app, HudPhase::Listening);
    h.backend->run_pending();

    const auto w = h.window();
    ASSERT_TRUE(w.has_value());
    const auto& o = w->options;
    EXPECT_EQ(o.page, "index.html?window=status-hud");
    EXPECT_EQ(o.title, "Vormel Status");
    EXPECT_EQ(o.inner_size, (framework::LogicalSize{260, 68}));
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_TRUE(o.always_on_top);
    EXPECT_TRUE(o.visible_on_all_workspaces);
    EXPECT_FALSE(o.shadow);
    EXPECT_FALSE(o.focused);
    EXPECT_FALSE(o.focusable);
    EXPECT_FALSE(o.visible);
    EXPECT_EQ(o.kind, framework::WindowKind::Notification);
    EXPECT_EQ(o.initialization_script, hud::kMarkerScript);
    EXPECT_TRUE(o.on_page_load);

    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->focused);
    EXPECT_FALSE(w->ignore_cursor_events);
    EXPECT_EQ(w->position, (PhysicalPosition{2510, 736}));
    EXPECT_EQ(w->scripts, std::vector<std::string>{hud::kMarkerRefresh});
    EXPECT_TRUE(h.backend->window("main")->focused);
    EXPECT_EQ(
        h.hud_events(),
        (std::vector<framework::headless::DeliveredEvent>{{"status-hud://state", "listening"}}));
    EXPECT_EQ(h.command("status_hud_state"), (framework::InvokeResult{true, "listening"}));
}

TEST(StatusHud, PlacedOnceThenLeftWhereTheUserDraggedIt) {
    Hud h;
    h.backend->set_current_monitor("main", kRight);
    hud::show(*h.app, HudPhase::Listening);
    ASSERT_EQ(h.window()->position, (PhysicalPosition{2510, 736}));

    // The user drags the HUD, the main window moves to the other display.
    ASSERT_TRUE(h.app->get_window("status-hud")->set_position({300, 300}));
    h.backend->set_current_monitor("main", kLeft);
    hud::hide(*h.app);
    EXPECT_FALSE(h.window()->visible);
    hud::show(*h.app, HudPhase::Transcribing);
    EXPECT_EQ(h.window()->position, (PhysicalPosition{300, 300}));
    EXPECT_TRUE(h.window()->visible);
    EXPECT_EQ(h.command("status_hud_state"), (framework::InvokeResult{true, "transcribing"}));
    EXPECT_EQ(h.backend->window_labels(), (std::vector<std::string>{"main", "status-hud"}));
}

TEST(StatusHud, TheDisplayIsTheMainWindowsThenTheHudsOwnThenTheFirst) {
    struct Case {
        const char* what;
        bool main_window;
        std::optional<Monitor> main_monitor;
        std::optional<Monitor> hud_monitor;
        std::vector<Monitor> monitors;
        std::optional<PhysicalPosition> expected;
    };
    const Case cases[] = {
        {"main known", true, kRight, kLeft, {kLeft, kRight}, PhysicalPosition{2510, 736}},
        {"main unknown", true, std::nullopt, kRight, {kLeft, kRight}, PhysicalPosition{2510, 736}},
        {"no main window",
         false,
         std::nullopt,
         kRight,
         {kLeft, kRight},
         PhysicalPosition{2510, 736}},
        {"both unknown",
         true,
         std::nullopt,
         std::nullopt,
         {kRight, kLeft},
         PhysicalPosition{2510, 736}},
        {"no monitor at all", true, std::nullopt, std::nullopt, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hud h(true, true, c.main_window);
        auto& backend = h.backend;
        backend->set_monitors(c.monitors);
        backend->set_current_monitor("main", c.main_monitor);
        backend->set_current_monitor("status-hud", c.hud_monitor);
        hud::show(*h.app, HudPhase::Listening);
        EXPECT_EQ(h.window()->position, c.expected);
        if (!c.expected) {
            // The flag is set all the same: monitors that appear later do not move it.
            backend->set_monitors({kLeft});
            backend->set_current_monitor("status-hud", kLeft);
            hud::show(*h.app, HudPhase::Listening);
            EXPECT_EQ(h.window()->position, std::nullopt);
        }
    }
}

TEST(StatusHud, OverlaySwitchedOffHidesAtOnceAndOnShowsNothingUntilTheNextShow) {
    Hud h;
    hud::show(*h.app, HudPhase::Listening);
    ASSERT_TRUE(h.window()->visible);

    h.overlay(false);
    EXPECT_FALSE(h.window()->visible);
    EXPECT_EQ(h.command("status_hud_state"), (framework::InvokeResult{true, nullptr}));
    // While off, a show only hides.
    hud::show(*h.app, HudPhase::Transcribing);
    EXPECT_FALSE(h.window()->visible);
    EXPECT_EQ(h.stored(), std::nullopt);

    h.overlay(true);
    EXPECT_FALSE(h.window()->visible);
    EXPECT_EQ(h.stored(), std::nullopt);
    hud::show(*h.app, HudPhase::Transcribing);
    EXPECT_TRUE(h.window()->visible);
    EXPECT_EQ(h.stored(), HudPhase::Transcribing);
}

TEST(StatusHud, OverlayOffFromTheStartNeverBuildsTheWindow) {
    Hud h;
    h.overlay(false);
    hud::show(*h.app, HudPhase::Listening);
    hud::reconcile_settings(*h.app);
    EXPECT_EQ(h.window(), std::nullopt);
    EXPECT_EQ(h.stored(), std::nullopt);
    EXPECT_TRUE(h.hud_events().empty());
}

TEST(StatusHud, HideBeforeAnyShowCreatesNoWindow) {
    Hud h;
    hud::hide(*h.app);
    hud::reconcile_settings(*h.app);
    h.backend->run_pending();
    EXPECT_EQ(h.backend->window_labels(), std::vector<std::string>{"main"});
    EXPECT_EQ(h.stored(), std::nullopt);
}

TEST(StatusHud, AReloadWhileTranscribingBringsTheWindowBackWithItsForm) {
    Hud h;
    hud::show(*h.app, HudPhase::Transcribing);
    // Something else hid the window; the page reloads.
    ASSERT_TRUE(h.app->get_window("status-hud")->hide());
    const auto scripts_before = h.window()->scripts.size();
    h.backend->load_page("status-hud");
    h.backend->run_pending();
    EXPECT_TRUE(h.window()->visible);
    EXPECT_FALSE(h.window()->focused);
    EXPECT_EQ(h.window()->scripts.size(), scripts_before + 1);
    EXPECT_EQ(h.window()->scripts.back(), hud::kMarkerRefresh);
    EXPECT_EQ(h.hud_events(),
              (std::vector<framework::headless::DeliveredEvent>{
                  {"status-hud://state", "transcribing"}, {"status-hud://state", "transcribing"}}));
}

TEST(StatusHud, AReloadWhileNotWantedShowsNothingAndSendsNothing) {
    Hud h;
    hud::show(*h.app, HudPhase::Listening);
    hud::hide(*h.app);
    const auto before = *h.window();
    h.backend->load_page("status-hud");
    h.backend->run_pending();
    EXPECT_FALSE(h.window()->visible);
    EXPECT_EQ(h.window()->scripts, before.scripts);
    EXPECT_EQ(h.hud_events().size(), 1u);
}

TEST(StatusHud, AFailedBuildIsLoggedKeepsThePhaseAndTheNextShowTriesAgain) {
    Hud h;
    h.backend->fail_window_creation("the display went away");
    testing::internal::CaptureStderr();
    hud::show(*h.app, HudPhase::Listening);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "status hud: failed to create window: the display went away\n");
    EXPECT_EQ(h.window(), std::nullopt);
    EXPECT_EQ(h.stored(), HudPhase::Listening);
    EXPECT_TRUE(h.hud_events().empty());

    h.backend->fail_window_creation(std::nullopt);
    hud::show(*h.app, HudPhase::Listening);
    EXPECT_TRUE(h.window()->visible);
    EXPECT_EQ(h.window()->position, (PhysicalPosition{830, 916}));
}

TEST(StatusHud, WithoutRegisteredStateItStillShowsAndPlacesOnEveryShow) {
    Hud h(/*with_settings=*/false, /*with_hud_state=*/false);
    hud::show(*h.app, HudPhase::Listening);
    EXPECT_TRUE(h.window()->visible);
    ASSERT_TRUE(h.app->get_window("status-hud")->set_position({5, 5}));
    hud::show(*h.app, HudPhase::Listening);
    EXPECT_EQ(h.window()->position, (PhysicalPosition{830, 916}));
    // No stored phase: a reload does nothing.
    hud::hide(*h.app);
    h.backend->load_page("status-hud");
    EXPECT_FALSE(h.window()->visible);
}

TEST(StatusHud, PoisonedLocksAnswerNoneAndPlaceOnEveryShow) {
    Hud h;
    auto state = h.app->state<StatusHudState>();
    hud::show(*h.app, HudPhase::Listening);
    poison(state->positioned);
    ASSERT_TRUE(h.app->get_window("status-hud")->set_position({5, 5}));
    hud::show(*h.app, HudPhase::Listening);
    EXPECT_EQ(h.window()->position, (PhysicalPosition{830, 916}));

    poison(state->phase);
    EXPECT_EQ(h.command("status_hud_state"), (framework::InvokeResult{true, nullptr}));
    hud::hide(*h.app);
    EXPECT_FALSE(h.window()->visible);
    h.backend->load_page("status-hud");
    EXPECT_FALSE(h.window()->visible);
}

TEST(StatusHud, TheEngineReachesItThroughTheShellFromItsOwnThread) {
    Hud h;
    h.app->manage<vormel::shell_calls::ShellLink>(vormel_lib::desktop_shell());
    auto session = std::async(std::launch::async, [app = *h.app] {
        vormel::shell_calls::shell_of(app).show_hud(app, HudPhase::Listening);
        vormel::shell_calls::shell_of(app).show_hud(app, HudPhase::Transcribing);
    });
    // Window work from the session thread waits for the main thread.
    while (session.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        h.backend->run_pending();
    session.get();
    h.backend->run_pending();
    EXPECT_TRUE(h.window()->visible);
    EXPECT_EQ(h.stored(), HudPhase::Transcribing);
    EXPECT_EQ(h.hud_events(),
              (std::vector<framework::headless::DeliveredEvent>{
                  {"status-hud://state", "listening"}, {"status-hud://state", "transcribing"}}));

    vormel::shell_calls::shell_of(*h.app).hide_hud(*h.app);
    EXPECT_FALSE(h.window()->visible);
    EXPECT_EQ(h.stored(), std::nullopt);
}

TEST(StatusHud, TwoFirstShowsAtOnceBuildOneWindowWithoutAnError) {
    Hud h;
    testing::internal::CaptureStderr();
    auto one =
        std::async(std::launch::async, [app = *h.app] { hud::show(app, HudPhase::Listening); });
    auto two =
        std::async(std::launch::async, [app = *h.app] { hud::show(app, HudPhase::Listening); });
    while (one.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready ||
           two.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready)
        h.backend->run_pending();
    h.backend->run_pending();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(h.backend->window_labels(), (std::vector<std::string>{"main", "status-hud"}));
    EXPECT_TRUE(h.window()->visible);
    EXPECT_EQ(h.window()->position, (PhysicalPosition{830, 916}));
}

TEST(StatusHud, TheSetupHookRegistersItEmpty) {
    TempDir dir;
    const std::string config = (dir.path() / "config").string();
    const std::string data = (dir.path() / "data").string();
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    auto builder = vormel_lib::builder(backend, {});
    std::optional<std::optional<HudPhase>> phase;
    std::optional<bool> positioned;
    std::vector<std::string> windows;
    const int code = builder.run([&](framework::App app, framework::RunEvent& event) {
        if (event.kind != framework::RunEvent::Kind::Ready)
            return;
        if (auto state = app.try_state<StatusHudState>()) {
            phase = hud::status_hud_state(*state);
            positioned = **state->positioned.lock();
        }
        windows = app.window_labels();
        app.exit(0);
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(phase.has_value()) << "no StatusHudState registered";
    EXPECT_EQ(*phase, std::nullopt);
    EXPECT_EQ(positioned, false);
    EXPECT_EQ(std::count(windows.begin(), windows.end(), "status-hud"), 0);
}

}  // namespace
