// The tray menu kept in step with the engine: built at setup, refreshed by phase reports, the
// one-second ticker and clicks; failures of the tray and poisoned locks.
#include <thread>

#include "app/commands.h"
#include "app_shell/engine_double.h"
#include "app_shell/support.h"
#include "platform/permissions/fake_permissions.h"
#include "settings/settings_window.h"
#include "shortcut/shortcut.h"

namespace vormel::app_shell {
namespace {

using engine::EnginePhase;
using framework::MenuItem;
using framework::MenuSeparator;
using framework::RunEvent;
using framework::TrayIconEvent;
using testing::poison;
using testing::ShellFixture;
using testing::window_options;
using namespace std::chrono_literals;

class Shell : public ShellFixture {};

TEST_F(Shell, Setup_BuildsTheTrayWithTheMenuOfTheTableAndTheIdleGlyph) {
    start_shell();
    const auto record = tray();
    ASSERT_TRUE(record.has_value());
    const framework::Menu expected{{
        MenuItem{"tray-status", "Idle", false, std::nullopt},
        MenuSeparator{},
        MenuItem{"tray-toggle-dictation", "Start Dictation  Alt Space", true, std::nullopt},
        MenuItem{"tray-language", "Language: Auto-detect", false, std::nullopt},
        MenuSeparator{},
        MenuItem{"tray-open-settings", "Settings...", true, std::nullopt},
        MenuItem{"tray-quit", "Quit Vormel", true, "Ctrl+Q"},
    }};
    EXPECT_EQ(record->menu, expected);
    EXPECT_EQ(record->icon, tray_icon_image(TrayVisual::Idle));
    EXPECT_TRUE(record->icon_is_template);
    EXPECT_EQ(record->title, std::nullopt);
    EXPECT_EQ(record->tooltip, "Vormel - Idle");
    EXPECT_TRUE(record->visible);
}

TEST_F(Shell, RefreshMenu_StatusLineToggleAndTooltipFollowThePhaseAndTheLastError) {
    struct Case {
        EnginePhase phase;
        std::optional<std::string> error;
        std::string status;
        std::string toggle;
        bool enabled;
    };
    const Case cases[] = {
        {EnginePhase::Idle, std::nullopt, "Idle", "Start Dictation  Alt Space", true},
        {EnginePhase::Idle, "mic gone", "Error: mic gone", "Start Dictation  Alt Space", true},
        {EnginePhase::Recording, std::nullopt, "Listening 0:00", "Stop Dictation  Alt Space", true},
        {EnginePhase::Recording, "mic gone", "Error: mic gone", "Stop Dictation  Alt Space", true},
        {EnginePhase::Processing, std::nullopt, "Processing...", "Stop Dictation  Alt Space", true},
        {EnginePhase::Processing, "mic gone", "Error: mic gone", "Stop Dictation  Alt Space", true},
        {EnginePhase::Transcribing, std::nullopt, "Decoding...", "Decoding...  Alt Space", false},
        {EnginePhase::Transcribing, "mic gone", "Decoding...", "Decoding...  Alt Space", false},
    };
    start_shell();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "phase " << static_cast<int>(c.phase) << " error "
                                          << c.error.value_or("none"));
        set_phase(c.phase);
        set_last_error(h.app, c.error);
        **shell().recording_started.lock() = clock.clock().now();
        refresh_menu(h.app);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(item(kToggleItem).text, c.toggle);
        EXPECT_EQ(item(kToggleItem).enabled, c.enabled);
        EXPECT_EQ(tray()->tooltip, "Vormel - " + c.status);
    }
}

TEST_F(Shell, ShortcutLabel_NamesTheKeysAsALinuxDesktopPrintsThem) {
    struct Case {
        std::optional<std::string> accelerator;
        std::string label;
    };
    const Case cases[] = {
        {std::nullopt, "Alt Space"},
        {"Alt+Space", "Alt Space"},
        {"Control+Command+D", "Ctrl Super D"},
        // One spelling for the same keys, whatever order, case and blanks the text has.
        {"Shift+Alt+K", "Alt Shift K"},
        {"Command+Shift+F5", "Shift Super F5"},
        {"alt+control+x", "Ctrl Alt X"},
        {" alt + space ", "Alt Space"},
        {"Option+Space", "Alt Space"},
        {"ctrl+e", "Ctrl E"},
        {"F9", "F9"},
        // A text the shortcut cannot take is named as it stands, its "+" read as blanks.
        {"Alt+Alt+V", "Alt Alt V"},
        {"Hyper+X", "Hyper X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shortcut_label(c.accelerator), c.label) << c.accelerator.value_or("null");
}

TEST_F(Shell, ToggleItem_ShowsTheAcceleratorOfTheSettings) {
    start_shell(
        R"({"schemaVersion": 1, "dictation": {"shortcut": {"accelerator": "Control+Command+D"}}})");
    EXPECT_EQ(item(kToggleItem).text, "Start Dictation  Ctrl Super D");
}

TEST(ShellShortcut, ToggleItem_NamesTheShortcutOnlyWhenItIsTheOneRegistered) {
    struct Case {
        std::string accelerator;  // of the settings; empty: none stored
        bool shortcut_set_up;     // ActiveShortcut registered
        std::optional<std::string> registered;
        std::string toggle;
    };
    const std::string unavailable = "Start Dictation  (shortcut unavailable)";
    const Case cases[] = {
        {"", true, "Alt+Space", "Start Dictation  Alt Space"},
        {"", true, std::nullopt, unavailable},
        {"Control+Command+D", true, "Control+Command+D", "Start Dictation  Ctrl Super D"},
        // The stored one failed and the default stands in: its keys do nothing.
        {"Control+Command+D", true, "Alt+Space", unavailable},
        // Other spellings of the keys registered are those keys.
        {"alt+space", true, "Alt+Space", "Start Dictation  Alt Space"},
        {" alt + space ", true, "Option+Space", "Start Dictation  Alt Space"},
        {"Command+Control+D", true, "Control+Command+D", "Start Dictation  Ctrl Super D"},
        // Other keys, or a text that names no keys, are not what is registered.
        {"Alt+Shift+Space", true, "Alt+Space", unavailable},
        {"Alt+Alt+Space", true, "Alt+Space", unavailable},
        // Before the shortcut is set up nothing is known yet.
        {"Control+Command+D", false, std::nullopt, "Start Dictation  Ctrl Super D"},
    };
    for (const auto& c : cases) {
        testing::ShellWorld world;
        if (c.shortcut_set_up)
            world.h.app.manage<shortcut::ActiveShortcut>(c.registered);
        world.start_shell(
            c.accelerator.empty()
                ? std::string()
                : R"({"schemaVersion": 1, "dictation": {"shortcut": {"accelerator": ")" +
                      c.accelerator + R"("}}})");
        EXPECT_EQ(world.item(kToggleItem).text, c.toggle)
            << c.accelerator << " / " << c.registered.value_or("none");
    }
}

TEST(ShellShortcut, ASettingsChangeRefreshesTheToggleItemAtOnce) {
    vormel::testing::TempDir dir;
    framework::test_support::HeadlessApp world(
        {},
        commands::invoke_handler(
            {.permissions = std::make_shared<vormel::platform::permissions::FakePermissions>()}));
    world.app.manage<settings::SettingsState>(settings::SettingsState::load(dir / "settings.json"));
    world.app.manage<engine::EngineState>(engine::EngineServices{});
    world.app.manage<MenuToggle>(MenuToggle{&engine::scripted::toggle});
    world.app.manage<shortcut::ActiveShortcut>(std::string("Control+Command+D"));
    ::testing::internal::CaptureStderr();
    platform::setup(world.app);
    ::testing::internal::GetCapturedStderr();
    auto toggle = [&] {
        const auto tray = world.backend->tray(std::string(kTrayId));
        if (!tray)
            return std::string("no tray");
        for (const auto& entry : tray->menu.entries) {
            if (const auto* item = std::get_if<framework::MenuItem>(&entry);
                item && item->id == kToggleItem)
                return item->text;
        }
        return std::string();
    };
    EXPECT_EQ(toggle(), "Start Dictation  (shortcut unavailable)");

    auto reply = world.backend->invoke(
        "main", "update_settings",
        {{"patch", {{"dictation", {{"shortcut", {{"accelerator", "Control+Command+D"}}}}}}}});
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(reply.get().ok);
    EXPECT_EQ(toggle(), "Start Dictation  Ctrl Super D");
}

TEST_F(Shell, Listening_CountsWholeSecondsWithUnwrappedMinutes) {
    start_shell();
    set_phase(EnginePhase::Recording);
    on_engine_phase(h.app, "recording");
    EXPECT_EQ(status(), "Listening 0:00");
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 1; }));

    // Each wait also sees the ticker asleep again, so that the next step of the clock wakes it.
    clock.advance(75s);
    ASSERT_TRUE(pump_until([&] { return status() == "Listening 1:15" && clock.sleepers() == 1; }))
        << status();
    clock.advance(3600s - 75s);
    ASSERT_TRUE(pump_until([&] { return status() == "Listening 60:00" && clock.sleepers() == 1; }))
        << status();
    clock.advance(500ms);  // not yet a tick
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 1; }));
    EXPECT_EQ(status(), "Listening 60:00");
}

TEST_F(Shell,
       Ticker_EachRecordingReportRestartsTheTimeAndEveryTickerEndsOnceThePhaseLeavesOneAndTwo) {
    start_shell();
    set_phase(EnginePhase::Recording);
    on_engine_phase(h.app, "recording");
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 1; }));
    clock.advance(4s);
    ASSERT_TRUE(pump_until([&] { return status() == "Listening 0:04" && clock.sleepers() == 1; }))
        << status();

    // A processed segment: processing, then recording again with a fresh start and one more ticker.
    set_phase(EnginePhase::Processing);
    on_engine_phase(h.app, "processing");
    EXPECT_EQ(status(), "Processing...");
    set_phase(EnginePhase::Recording);
    on_engine_phase(h.app, "recording");
    EXPECT_EQ(status(), "Listening 0:00");
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 2; }));
    clock.advance(2s);
    ASSERT_TRUE(pump_until([&] { return status() == "Listening 0:02" && clock.sleepers() == 2; }))
        << status();

    // Processing keeps the tickers alive; transcribing ends both at their next tick.
    set_phase(EnginePhase::Processing);
    clock.advance(1s);
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 2 && status() == "Processing..."; }));
    set_phase(EnginePhase::Transcribing);
    clock.advance(1s);
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 0; })) << clock.sleepers();
}

TEST_F(Shell, OnEnginePhase_ClearsOrKeepsTheLastErrorAndTheStartInstant) {
    struct Case {
        std::string phase;
        bool error_kept;
        std::optional<bool> started_kept;  // none: set to now
    };
    const Case cases[] = {
        {"recording", false, std::nullopt},
        {"processing", false, true},
        {"transcribing", false, false},
        {"done", false, false},
        {"error", true, false},
        {"paused", true, true},
    };
    start_shell();
    set_phase(EnginePhase::Recording);  // the reports of a running dictation
    const auto earlier = clock.clock().now() - 30s;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.phase);
        set_last_error(h.app, "old");
        **shell().recording_started.lock() = earlier;
        on_engine_phase(h.app, c.phase);
        EXPECT_EQ(**shell().last_error.lock(),
                  c.error_kept ? std::optional<std::string>("old") : std::nullopt);
        const auto started = **shell().recording_started.lock();
        if (!c.started_kept)
            EXPECT_EQ(started, clock.clock().now());
        else
            EXPECT_EQ(started, *c.started_kept ? std::optional(earlier) : std::nullopt);
    }
    set_phase(EnginePhase::Idle);
    clock.advance(1s);  // the ticker of "recording" ends
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 0; }));
}

// A start that the engine reports once its dictation is no longer recording (a stop that came
// while the start was still opening the microphone finds no session, leaves the engine idle, and
// the start reports "recording" after it) or the end of a dictation that was never reported: the
// next dictation counts from its own start, never from theirs.
TEST(ShellListening, ANewDictationCountsFromItsOwnStartWhateverTheLastOneLeftBehind) {
    using World = testing::ShellWorld;
    struct Case {
        std::string what;
        std::function<void(World&)> last_dictation;  // leaves the engine idle
        int tickers;                                 // it leaves running
    };
    const Case cases[] = {
        {"its start reported after a stop left the engine idle",
         [](World& w) {
             w.set_phase(EnginePhase::Recording);  // the start's move to recording
             w.set_phase(
                 EnginePhase::Idle);  // the stop finds no session yet and leaves the engine idle
             on_engine_phase(w.h.app, "recording");
         },
         1},
        {"its start reported after a stop had moved on to transcribing",
         [](World& w) {
             w.set_phase(EnginePhase::Recording);
             w.set_phase(EnginePhase::Transcribing);
             on_engine_phase(w.h.app, "recording");
             w.set_phase(EnginePhase::Idle);
         },
         1},
        {"its end never reported, the menu refreshed while idle",
         [](World& w) {
             w.set_phase(EnginePhase::Recording);
             on_engine_phase(w.h.app, "recording");
             w.set_phase(EnginePhase::Idle);
             refresh_menu(w.h.app);
         },
         1},
        {"its end never reported, only its ticker saw the engine idle",
         [](World& w) {
             w.set_phase(EnginePhase::Recording);
             on_engine_phase(w.h.app, "recording");
             ASSERT_TRUE(w.pump_until([&] { return w.clock.sleepers() == 1; }));
             w.set_phase(EnginePhase::Idle);
             w.clock.advance(1s);
             ASSERT_TRUE(w.pump_until([&] { return w.clock.sleepers() == 0; }));
             // Nothing else looked at the tray since.
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        World w;
        w.start_shell();
        c.last_dictation(w);
        // Its tickers see the engine idle and end; a while later the next dictation starts.
        ASSERT_TRUE(w.pump_until([&] { return w.clock.sleepers() == c.tickers; }));
        ASSERT_TRUE(w.pump_until([&] {
            w.clock.advance(1s);
            return w.clock.sleepers() == 0;
        }));
        w.clock.advance(50s);

        // The next start: the engine records before its report, and the menu may be drawn in
        // between (a tick, a click, a settings change).
        w.set_phase(EnginePhase::Recording);
        refresh_menu(w.h.app);
        EXPECT_EQ(w.status(), "Listening 0:00");
        on_engine_phase(w.h.app, "recording");
        EXPECT_EQ(w.status(), "Listening 0:00");
        ASSERT_TRUE(w.pump_until([&] { return w.clock.sleepers() == 1; }));
        w.clock.advance(2s);
        EXPECT_TRUE(w.pump_until([&] { return w.status() == "Listening 0:02"; })) << w.status();

        w.set_phase(EnginePhase::Idle);
        ASSERT_TRUE(w.pump_until([&] {
            w.clock.advance(1s);
            return w.clock.sleepers() == 0;
        }));
    }
}

// A "recording" report starts the time only while the engine records or processes; one that
// comes after its dictation stopped leaves nothing behind.
TEST_F(Shell, Listening_ARecordingReportKeepsItsStartOnlyWhileTheEngineRecords) {
    start_shell();
    struct Case {
        EnginePhase phase_at_report;
        bool kept;
    };
    const Case cases[] = {{EnginePhase::Recording, true},
                          {EnginePhase::Processing, true},
                          {EnginePhase::Idle, false},
                          {EnginePhase::Transcribing, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.phase_at_report));
        set_phase(c.phase_at_report);
        on_engine_phase(h.app, "recording");
        EXPECT_EQ(**shell().recording_started.lock(),
                  c.kept ? std::optional(clock.clock().now()) : std::nullopt);
        clock.advance(1s);  // the next report comes later
    }
    set_phase(EnginePhase::Idle);
    ASSERT_TRUE(pump_until([&] {
        clock.advance(1s);
        return clock.sleepers() == 0;
    }));
}

TEST_F(Shell, ErrorReport_KeepsTheErrorInTheStatusLineUntilTheNextRecording) {
    start_shell();
    set_last_error(h.app, "microphone permission not granted");
    clear_recording_started(h.app);
    on_engine_phase(h.app, "error");
    EXPECT_EQ(status(), "Error: microphone permission not granted");
    set_phase(EnginePhase::Recording);
    on_engine_phase(h.app, "recording");
    EXPECT_EQ(status(), "Listening 0:00");
    set_phase(EnginePhase::Idle);
    clock.advance(1s);
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 0; }));
}

TEST_F(Shell, PoisonedLocks_CountAsHoldingNoValueAndWritesAreSkipped) {
    start_shell();
    set_last_error(h.app, "kept out");
    poison(shell().last_error);
    set_last_error(h.app, "dropped");
    refresh_menu(h.app);
    EXPECT_EQ(status(), "Idle");

    **shell().recording_started.lock() = clock.clock().now() - 50s;
    poison(shell().recording_started);
    set_phase(EnginePhase::Recording);
    refresh_menu(h.app);
    EXPECT_EQ(status(), "Listening 0:00");
    clear_recording_started(h.app);  // skipped, no crash

    // A poisoned cache draws every time: the icon is set again over a foreign image.
    poison(shell().tray_visual);
    const framework::TrayImage foreign{std::vector<std::uint8_t>(4, 7), 1, 1};
    ASSERT_TRUE(shell().tray.lock_ignoring_poison()->value().tray_icon.set_icon(foreign, false));
    refresh_menu(h.app);
    EXPECT_EQ(tray()->icon, tray_icon_image(TrayVisual::Recording));

    // A poisoned tray: nothing more reaches the menu.
    poison(shell().tray);
    set_phase(EnginePhase::Transcribing);
    refresh_menu(h.app);
    EXPECT_EQ(status(), "Listening 0:00");
}

TEST_F(Shell, IconCache_SkipsAnUnchangedLookAndReconcileForcesARedraw) {
    start_shell();
    auto icon = shell().tray.lock_ignoring_poison()->value().tray_icon;
    const framework::TrayImage foreign{std::vector<std::uint8_t>(4, 7), 1, 1};

    set_phase(EnginePhase::Transcribing);
    refresh_menu(h.app);
    EXPECT_EQ(tray()->icon, tray_icon_image(TrayVisual::Busy));
    EXPECT_FALSE(tray()->icon_is_template);
    ASSERT_TRUE(icon.set_icon(foreign, false));
    set_phase(EnginePhase::Processing);  // Busy again: nothing drawn
    refresh_menu(h.app);
    EXPECT_EQ(tray()->icon, foreign);

    set_phase(EnginePhase::Idle);
    refresh_menu(h.app);
    EXPECT_EQ(tray()->icon, tray_icon_image(TrayVisual::Idle));
    EXPECT_TRUE(tray()->icon_is_template);
    ASSERT_TRUE(icon.set_icon(foreign, false));
    ASSERT_TRUE(icon.set_visible(false));
    reconcile_runtime(h.app);
    EXPECT_EQ(tray()->icon, tray_icon_image(TrayVisual::Idle));
    EXPECT_TRUE(tray()->visible);
}

TEST_F(Shell, TrayIconEvent_OnlyAReleasedLeftClickRefreshes) {
    using Kind = TrayIconEvent::Kind;
    struct Case {
        TrayIconEvent event;
        bool refreshes;
    };
    const Case cases[] = {
        {{Kind::Click, framework::MouseButton::Right, framework::ButtonState::Up}, false},
        {{Kind::Click, framework::MouseButton::Left, framework::ButtonState::Down}, false},
        {{Kind::DoubleClick, framework::MouseButton::Left, framework::ButtonState::Up}, false},
        {{Kind::Enter}, false},
        {{Kind::Move}, false},
        {{Kind::Leave}, false},
        {{Kind::Click, framework::MouseButton::Middle, framework::ButtonState::Up}, false},
        {{Kind::Click, framework::MouseButton::Left, framework::ButtonState::Up}, true},
    };
    start_shell();
    for (const auto& c : cases) {
        set_phase(EnginePhase::Idle);
        refresh_menu(h.app);
        set_phase(EnginePhase::Processing);  // seen only by a refresh
        h.backend->tray_icon_event(std::string(kTrayId), c.event);
        h.backend->run_pending();
        EXPECT_EQ(status(), c.refreshes ? "Processing..." : "Idle")
            << static_cast<int>(c.event.kind) << " " << static_cast<int>(c.event.button);
    }
}

TEST_F(Shell, MenuQuit_SetsQuittingAndAsksTheLoopToExit) {
    start_shell();
    h.backend->click_menu_item(std::string(kTrayId), std::string(kQuitItem));
    h.backend->run_pending();
    EXPECT_TRUE(shell().quitting.load());
    EXPECT_TRUE(h.backend->quit_requested());
}

TEST_F(Shell, MenuSettings_OpensTheSettingsWindowWithoutATab) {
    start_shell();
    h.backend->click_menu_item(std::string(kTrayId), std::string(kOpenSettingsItem));
    ASSERT_TRUE(pump_until([&] { return h.backend->window("settings").has_value(); }));
    const auto window = h.backend->window("settings");
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->options.page, settings::settings_window_options(std::nullopt).page);
    EXPECT_EQ(status(), "Idle");
}

TEST_F(Shell, MenuUnknownId_ChangesNothing) {
    start_shell();
    const auto before = tray();
    const int calls = engine::scripted::toggle_calls();
    h.backend->click_menu_item(std::string(kTrayId), std::string(kStatusItem));
    h.backend->run_pending();
    EXPECT_EQ(tray()->menu, before->menu);
    EXPECT_EQ(engine::scripted::toggle_calls(), calls);
    EXPECT_TRUE(h.backend->window_labels().empty());
}

TEST_F(Shell, MenuToggle_WaitsSeventyFiveMillisecondsThenTogglesAndClearsTheError) {
    start_shell();
    engine::scripted::script_toggle(
        [this](const framework::App&) -> std::expected<void, std::string> {
            set_phase(EnginePhase::Recording);
            return {};
        });
    set_last_error(h.app, "old trouble");
    const int calls = engine::scripted::toggle_calls();
    h.backend->click_menu_item(std::string(kTrayId), std::string(kToggleItem));
    h.backend->run_pending();
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 1; }));
    clock.advance(74ms);
    ASSERT_TRUE(pump_until([&] { return clock.sleepers() == 1; }));
    EXPECT_EQ(engine::scripted::toggle_calls(), calls);
    clock.advance(1ms);
    ASSERT_TRUE(pump_until([&] { return status() == "Listening 0:00"; })) << status();
    EXPECT_EQ(engine::scripted::toggle_calls(), calls + 1);
    EXPECT_EQ(**shell().last_error.lock(), std::nullopt);
    engine::scripted::script_toggle({});
}

// Opens the main window and starts from the tray menu a dictation that the engine refuses with
// `error`, until the tray reads `status`.
::testing::AssertionResult refuse_a_menu_start(testing::ShellWorld& world, const std::string& error,
                                               const std::string& status) {
    if (!world.h.app.create_window(testing::window_options("main", false)))
        return ::testing::AssertionFailure() << "no main window";
    engine::scripted::script_toggle(
        [error](const framework::App&) -> std::expected<void, std::string> {
            return std::unexpected(error);
        });
    std::thread([app = world.h.app] { toggle_dictation_from_menu(app); }).detach();
    if (!world.pump_until([&] { return world.clock.sleepers() == 1; }))
        return ::testing::AssertionFailure() << "the start never waited";
    world.clock.advance(75ms);
    if (!world.pump_until([&] { return world.status() == status; }))
        return ::testing::AssertionFailure() << "the tray reads " << world.status();
    return ::testing::AssertionSuccess();
}

TEST_F(Shell, MenuToggle_ARefusedStartShowsItsRecoveryAndOpensWhatFixesIt) {
    struct Case {
        std::string error;
        std::string status;
        std::string opened;  // the window that is shown, or empty
    };
    const Case cases[] = {
        {"microphone permission not granted", "Error: Permission needed - opened Settings",
         "settings"},
        {"accessibility permission not granted", "Error: Permission needed - opened Settings",
         "settings"},
        {"model not downloaded", "Error: Model needed - opened setup", "main"},
        {"dictation is transcribing", "Error: Dictation is transcribing", ""},
        {"Dictation is transcribing", "Error: Start failed", ""},
        {"busy", "Error: Start failed", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testing::ShellWorld fresh;
        fresh.start_shell();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(refuse_a_menu_start(fresh, c.error, c.status));
        fresh.pump_until(
            [&] {
                return !c.opened.empty() && fresh.h.backend->window(c.opened) &&
                       fresh.h.backend->window(c.opened)->visible;
            },
            c.opened.empty() ? 1s : 20s);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("app shell: Start Dictation failed: " + c.error + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(fresh.h.backend->window("main")->visible, c.opened == "main");
        EXPECT_EQ(fresh.h.backend->window("settings").has_value(), c.opened == "settings");
        if (c.opened == "settings") {
            EXPECT_EQ(fresh.h.backend->window("settings")->options.page,
                      settings::settings_window_options(settings::SettingsTab::Permissions).page);
        }
    }
    engine::scripted::script_toggle({});
}

// A line whose cause is gone is not kept as current: once the model is installed, the refused
// start that asked for it is no longer shown; lines of other causes stay until their own end.
TEST_F(Shell, ModelInstalled_ClearsOnlyTheLineThatAskedForTheModel) {
    struct Case {
        std::string error;
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"model not downloaded", "Error: Model needed - opened setup", "Idle"},
        {"microphone permission not granted", "Error: Permission needed - opened Settings",
         "Error: Permission needed - opened Settings"},
        {"busy", "Error: Start failed", "Error: Start failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        testing::ShellWorld fresh;
        fresh.start_shell();
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(refuse_a_menu_start(fresh, c.error, c.before));
        ::testing::internal::GetCapturedStderr();
        on_model_installed(fresh.h.app);
        fresh.h.backend->run_pending();
        EXPECT_EQ(fresh.status(), c.after);
    }
    engine::scripted::script_toggle({});
    // Before the shell is set up there is nothing to clear, and nothing fails.
    testing::ShellWorld bare;
    on_model_installed(bare.h.app);
}

TEST_F(Shell, RunEvents_CloseRequestsHideWindowsUntilTheApplicationQuits) {
    start_shell();
    ASSERT_TRUE(h.app.create_window(window_options("settings")));

    auto event = [](RunEvent::Kind kind, std::string label = "") {
        return RunEvent{kind, std::nullopt, std::move(label), false};
    };
    RunEvent close = event(RunEvent::Kind::WindowCloseRequested, "settings");
    handle_run_event(h.app, close);
    EXPECT_TRUE(close.prevented);
    EXPECT_FALSE(h.backend->window("settings")->visible);

    RunEvent unknown = event(RunEvent::Kind::WindowCloseRequested, "nowhere");
    handle_run_event(h.app, unknown);
    EXPECT_TRUE(unknown.prevented);

    RunEvent ready = event(RunEvent::Kind::Ready);
    handle_run_event(h.app, ready);
    EXPECT_FALSE(ready.prevented);
    EXPECT_FALSE(shell().quitting.load());

    RunEvent exit = event(RunEvent::Kind::ExitRequested);
    handle_run_event(h.app, exit);
    EXPECT_FALSE(exit.prevented);
    EXPECT_TRUE(shell().quitting.load());

    RunEvent late = event(RunEvent::Kind::WindowCloseRequested, "settings");
    handle_run_event(h.app, late);
    EXPECT_FALSE(late.prevented);
}

TEST_F(Shell, WithoutAPanel_TheMainWindowIsMinimisedOnCloseAndCarriesSettingsAndQuit) {
    ASSERT_TRUE(h.app.create_window(window_options("main")));
    h.backend->set_panel(false);
    ::testing::internal::CaptureStderr();
    start_shell();
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(shell().tray_shown.load());
    const framework::Menu window_menu{{
        framework::MenuItem{std::string(kOpenSettingsItem), "Settings...", true, std::nullopt},
        framework::MenuSeparator{},
        framework::MenuItem{std::string(kQuitItem), "Quit", true, std::nullopt},
    }};
    EXPECT_EQ(h.backend->window("main")->title_bar_menu, window_menu);

    auto close = [&](const std::string& label) {
        RunEvent event{RunEvent::Kind::WindowCloseRequested, std::nullopt, label, false};
        handle_run_event(h.app, event);
        EXPECT_TRUE(event.prevented);
    };
    close("main");
    EXPECT_TRUE(h.backend->window("main")->visible) << "hidden out of reach";
    EXPECT_TRUE(h.backend->window("main")->minimized);

    // Its menu does what the tray's does.
    h.backend->click_title_bar_menu_item("main", std::string(kOpenSettingsItem));
    ASSERT_TRUE(pump_until([&] { return h.backend->window("settings").has_value(); }));
    close("settings");
    EXPECT_FALSE(h.backend->window("settings")->visible) << "the main window leads back to it";

    // A panel comes: the tray takes over and a close hides again.
    ::testing::internal::CaptureStderr();
    h.backend->set_panel(true);
    h.backend->run_pending();
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(shell().tray_shown.load());
    EXPECT_EQ(h.backend->window("main")->title_bar_menu, std::nullopt);
    ASSERT_TRUE(h.app.get_window("main")->unminimize());
    close("main");
    EXPECT_FALSE(h.backend->window("main")->visible);

    // And when it goes, the main window hidden into it comes back to the task list, minimised,
    // and stands in again.
    ::testing::internal::CaptureStderr();
    h.backend->set_panel(false);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(h.backend->window("main")->visible) << "left hidden out of reach";
    EXPECT_TRUE(h.backend->window("main")->minimized);
    EXPECT_EQ(h.backend->window("main")->title_bar_menu, window_menu);

    h.backend->click_title_bar_menu_item("main", std::string(kQuitItem));
    EXPECT_TRUE(shell().quitting.load());
    EXPECT_TRUE(h.backend->quit_requested() ||
                pump_until([&] { return h.backend->quit_requested(); }));
}

// A backend whose tray creation throws, as a desktop library that fails inside might.
class ThrowingTrayBackend final : public framework::Backend {
  public:
    explicit ThrowingTrayBackend(std::function<void()> raise) : raise_(std::move(raise)) {}
    void attach(framework::BackendHost& host, const framework::Context& context) override {
        inner.attach(host, context);
    }
    void run(std::function<void()> on_ready) override { inner.run(std::move(on_ready)); }
    void quit() override { inner.quit(); }
    void wake() override { inner.wake(); }
    std::expected<std::shared_ptr<framework::WindowBackend>, std::string> create_window(
        const framework::WindowOptions& options) override {
        return inner.create_window(options);
    }
    std::expected<std::shared_ptr<framework::TrayBackend>, std::string> create_tray(
        const framework::TrayOptions&) override {
        raise_();
        return std::unexpected(std::string("not reached"));
    }
    std::expected<std::vector<framework::Monitor>, std::string> available_monitors() override {
        return inner.available_monitors();
    }
    std::expected<void, std::string> set_theme(std::optional<framework::Theme> theme) override {
        return inner.set_theme(theme);
    }
    framework::headless::HeadlessBackend inner;

  private:
    std::function<void()> raise_;
};

TEST_F(Shell, TrayBuildFailure_IsLoggedAndTheShellGoesOnWithoutATray) {
    struct Case {
        std::string name;
        std::function<void()> raise;  // unset: the framework reports an error
        std::string line;
    };
    const Case cases[] = {
        {"error",
         {},
         "app shell: failed to create tray; keeping the main window reachable: no tray here\n"},
        {"exception", [] { throw std::runtime_error("indicator exploded"); },
         "app shell: panic while creating tray; keeping the main window reachable: indicator "
         "exploded\n"},
        {"other payload", [] { throw 42; },
         "app shell: panic while creating tray; keeping the main window reachable: non-string "
         "panic payload\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<framework::Backend> backend;
        std::shared_ptr<framework::headless::HeadlessBackend> headless;
        if (c.raise) {
            backend = std::make_shared<ThrowingTrayBackend>(c.raise);
        } else {
            headless = std::make_shared<framework::headless::HeadlessBackend>();
            headless->fail_tray_creation("no tray here");
            backend = headless;
        }
        auto app = framework::App::create(backend, {});
        app.manage<settings::SettingsState>(settings::SettingsState::load(dir / "settings.json"));
        app.manage<engine::EngineState>(engine::EngineServices{});
        app.manage<MenuToggle>(MenuToggle{&engine::scripted::toggle});
        ::testing::internal::CaptureStderr();
        platform::setup(app, clock.clock());
        vormel::testing::enter_phase(*app.state<engine::EngineState>()->phase,
                                     EnginePhase::Recording);
        on_engine_phase(app, "error");
        set_last_error(app, "nobody sees this");
        refresh_menu(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
        EXPECT_FALSE(app.state<AppShellState>()->tray.lock_ignoring_poison()->has_value());
        if (headless) {
            EXPECT_FALSE(headless->tray(std::string(kTrayId)).has_value());
        }
    }
}

TEST_F(Shell, TrayLockPoisonedAtSetup_DropsTheTray) {
    register_states();
    h.app.manage<AppShellState>(clock.clock());
    poison(shell().tray);
    ::testing::internal::CaptureStderr();
    platform::setup(h.app, clock.clock());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app shell: tray state lock poisoned; tray unavailable\n");
    ASSERT_TRUE(tray().has_value());
    EXPECT_FALSE(tray()->visible);
    EXPECT_EQ(status(), "Idle");  // never refreshed
}

}  // namespace
}  // namespace vormel::app_shell
