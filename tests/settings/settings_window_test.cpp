#include "settings/settings_window.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "framework/builder.h"
#include "framework/headless/headless.h"

namespace {

namespace framework = vormel::framework;
using namespace vormel::settings;
using framework::headless::DeliveredEvent;
using framework::headless::HeadlessBackend;

const DeliveredEvent kSelectPermissions{"settings://select-tab", "permissions"};

struct Desktop {
    Desktop() {
        framework::WindowOptions main;
        main.label = "main";
        EXPECT_TRUE(app.create_window(main));
    }
    std::vector<DeliveredEvent> events(const std::string& label) {
        auto record = backend->window(label);
        return record ? record->events : std::vector<DeliveredEvent>{};
    }
    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    framework::App app = framework::App::create(backend, {});
};

TEST(SettingsWindow, FirstRequestBuildsItOnThePlainPageWithoutAnEvent) {
    Desktop d;
    ASSERT_TRUE(schedule_open_settings_window(d.app, std::nullopt));
    EXPECT_FALSE(d.backend->window("settings"));  // opened by the loop, not by the call
    d.backend->run_pending();
    auto window = d.backend->window("settings");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.page, "index.html");
    EXPECT_EQ(window->options.title, "Vormel Settings");
    EXPECT_EQ(window->options.inner_size, (framework::LogicalSize{720, 660}));
    EXPECT_FALSE(window->options.resizable);
    EXPECT_TRUE(window->options.hidden_title);
    EXPECT_TRUE(window->options.overlay_title_bar);
    EXPECT_TRUE(window->options.decorations);
    EXPECT_FALSE(window->options.transparent);
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->focused);
    EXPECT_TRUE(window->events.empty());
    EXPECT_TRUE(d.events("main").empty());

    // A later request with a tab brings the same window back and tells every page.
    ASSERT_TRUE(schedule_open_settings_window(d.app, SettingsTab::Permissions));
    d.backend->run_pending();
    EXPECT_TRUE(d.backend->destroyed_windows().empty());
    EXPECT_EQ(d.backend->window("settings")->options.page, "index.html");
    EXPECT_EQ(d.events("settings"), std::vector{kSelectPermissions});
    EXPECT_EQ(d.events("main"), std::vector{kSelectPermissions});
}

TEST(SettingsWindow, FirstRequestWithATabOpensThePageAtThatTab) {
    Desktop d;
    ASSERT_TRUE(schedule_open_settings_window(d.app, SettingsTab::Permissions));
    d.backend->run_pending();
    auto window = d.backend->window("settings");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->options.page, "index.html?settingsTab=permissions");
    EXPECT_EQ(window->events, std::vector{kSelectPermissions});
}

TEST(SettingsWindow, TwoPostedRequestsMakeOneWindow) {
    Desktop d;
    std::thread other([&] { ASSERT_TRUE(schedule_open_settings_window(d.app, std::nullopt)); });
    other.join();
    ASSERT_TRUE(schedule_open_settings_window(d.app, std::nullopt));
    testing::internal::CaptureStderr();
    EXPECT_EQ(d.backend->run_pending(), 2u);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(d.backend->window_labels(), (std::vector<std::string>{"main", "settings"}));
}

TEST(SettingsWindow, AHiddenWindowIsShownAgainWithItsPage) {
    Desktop d;
    ASSERT_TRUE(open_settings_window_now(d.app, SettingsTab::Permissions));
    auto window = d.app.get_window("settings");
    ASSERT_TRUE(window && window->hide());
    ASSERT_TRUE(d.app.get_window("main")->set_focus());
    EXPECT_FALSE(d.backend->window("settings")->visible);

    ASSERT_TRUE(open_settings_window_now(d.app, std::nullopt));
    auto again = d.backend->window("settings");
    EXPECT_TRUE(again->visible);
    EXPECT_TRUE(again->focused);
    EXPECT_FALSE(d.backend->window("main")->focused);
    // The same window: the event it got before is still in its record.
    EXPECT_EQ(again->events, std::vector{kSelectPermissions});
    EXPECT_TRUE(d.backend->destroyed_windows().empty());
}

// The window lets its page go while hidden; the page built on the next request opens at the tab
// that request asks for, or, asked for none, on the plain page (which returns to the tab it
// showed), whatever the first request asked.
TEST(SettingsWindow, APageBuiltAgainAfterHidingOpensAtTheTabOfTheRequestThatShowsIt) {
    struct Case {
        std::optional<SettingsTab> first, again;
        std::string rebuilt;
    };
    for (const Case& c : {
             Case{std::nullopt, SettingsTab::Permissions, "index.html?settingsTab=permissions"},
             Case{SettingsTab::Permissions, std::nullopt, "index.html"},
             Case{SettingsTab::Permissions, SettingsTab::Permissions,
                  "index.html?settingsTab=permissions"},
         }) {
        Desktop d;
        ASSERT_TRUE(open_settings_window_now(d.app, c.first));
        EXPECT_TRUE(d.backend->window("settings")->options.release_page_when_hidden);
        // Shown again while open: its page stays.
        ASSERT_TRUE(open_settings_window_now(d.app, c.again));
        EXPECT_TRUE(d.backend->window("settings")->rebuilt_pages.empty());

        ASSERT_TRUE(d.app.get_window("settings")->hide());
        EXPECT_TRUE(d.backend->window("settings")->page_released);
        ASSERT_TRUE(open_settings_window_now(d.app, c.again));
        const auto again = d.backend->window("settings");
        EXPECT_TRUE(again->visible);
        EXPECT_FALSE(again->page_released);
        EXPECT_EQ(again->rebuilt_pages, std::vector{c.rebuilt});
        EXPECT_TRUE(d.backend->destroyed_windows().empty());
    }
}

TEST(SettingsWindow, ARequestAfterTheLoopEndedIsRefusedAndOpensNothing) {
    auto backend = std::make_shared<HeadlessBackend>();
    std::optional<framework::App> kept;
    framework::Builder(backend).run([&](framework::App app, framework::RunEvent& event) {
        if (event.kind == framework::RunEvent::Kind::Ready) {
            kept = app;
            app.exit(0);
        }
    });
    ASSERT_TRUE(kept);
    EXPECT_EQ(schedule_open_settings_window(*kept, std::nullopt),
              std::unexpected(std::string("schedule on main thread: the event loop has ended")));
    EXPECT_FALSE(backend->window("settings"));

    testing::internal::CaptureStderr();
    emit_settings_tab(*kept, SettingsTab::Permissions);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "settings window: select-tab event failed: the event loop has ended\n");
}

TEST(SettingsWindow, ABuildFailureIsPrintedByThePostedRequest) {
    Desktop d;
    d.backend->fail_window_creation("no display");
    EXPECT_EQ(open_settings_window_now(d.app, std::nullopt),
              std::unexpected(std::string("build settings window: no display")));
    ASSERT_TRUE(schedule_open_settings_window(d.app, std::nullopt));
    testing::internal::CaptureStderr();
    d.backend->run_pending();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "settings window: failed to open: build settings window: no display\n");
    EXPECT_FALSE(d.backend->window("settings"));
}

TEST(SettingsWindow, EachShowStepFailsOnItsOwnAndOpeningStillSucceeds) {
    Desktop d;
    ASSERT_TRUE(open_settings_window_now(d.app, std::nullopt));
    d.backend->fail_window_calls("settings", "window gone");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(open_settings_window_now(d.app, std::nullopt));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "settings window: show failed: window gone\n"
              "settings window: unminimize failed: window gone\n"
              "settings window: focus failed: window gone\n");
}

// The frames and title bars GTK draws around the pages take the theme the pages show.
TEST(SettingsWindow, TheAppearanceSettingGivesTheWindowFramesTheirTheme) {
    struct Case {
        std::string appearance;
        std::optional<framework::Theme> theme;
    };
    const Case cases[] = {
        {"dark", framework::Theme::Dark},
        {"light", framework::Theme::Light},
        {"auto", std::nullopt},  // as the desktop has it, like the pages
        {"dark", framework::Theme::Dark},
        {"sepia", std::nullopt},  // the pages show anything else as auto
        {"Dark", std::nullopt},
    };
    Desktop d;
    for (const auto& c : cases) {
        apply_appearance(d.app, c.appearance);
        EXPECT_EQ(d.backend->theme(), c.theme) << c.appearance;
    }
}

TEST(SettingsWindow, PanicPayloadText) {
    auto payload = [](auto thrown) {
        try {
            throw thrown;
        } catch (...) {
            return panic_payload_message(std::current_exception());
        }
    };
    EXPECT_EQ(payload(std::string("owned text")), "owned text");
    EXPECT_EQ(payload(static_cast<const char*>("borrowed text")), "borrowed text");
    EXPECT_EQ(payload(std::runtime_error("what text")), "what text");
    EXPECT_EQ(payload(42), "non-string panic payload");
    EXPECT_EQ(panic_payload_message(nullptr), "non-string panic payload");
}

}  // namespace
