// Where a refused start sends the user, and the main window's model step from any thread.
#include <thread>

#include "app/commands.h"
#include "app_shell/recovery.h"
#include "app_shell/support.h"
#include "platform/permissions/fake_permissions.h"
#include "settings/settings_window.h"

namespace vormel::app_shell {
namespace {

using testing::ShellFixture;
using testing::window_options;
using namespace std::chrono_literals;

class Recovery : public ShellFixture {
  protected:
    void main_window() { ASSERT_TRUE(h.app.create_window(window_options("main", false))); }
};

TEST_F(Recovery, StartErrorsAreRecognisedByTheirWholeText) {
    struct Case {
        std::string error;
        StartRecovery kind;
    };
    const Case cases[] = {
        {"microphone permission not granted", StartRecovery::OpenPermissions},
        {"accessibility permission not granted", StartRecovery::OpenPermissions},
        {"model not downloaded", StartRecovery::OpenModelStep},
        {"Model not downloaded", StartRecovery::NoRecovery},
        {"model not downloaded ", StartRecovery::NoRecovery},
        {" microphone permission not granted", StartRecovery::NoRecovery},
        {"busy", StartRecovery::NoRecovery},
        // No setting lets go of a keyboard another program holds: nothing to open.
        {"secure input is enabled", StartRecovery::NoRecovery},
        {"", StartRecovery::NoRecovery},
    };
    for (const auto& c : cases)
        EXPECT_EQ(recovery_for_start_error(c.error), c.kind) << "'" << c.error << "'";
}

TEST_F(Recovery, NoRecoveryOpensNothingAndSucceeds) {
    start_shell();
    main_window();
    EXPECT_TRUE(apply_start_recovery(h.app, StartRecovery::NoRecovery));
    h.backend->run_pending();
    EXPECT_EQ(h.backend->window_labels(), std::vector<std::string>{"main"});
    EXPECT_FALSE(h.backend->window("main")->visible);
    EXPECT_TRUE(h.backend->window("main")->events.empty());
}

TEST_F(Recovery, PermissionsOpensTheSettingsWindowAtItsPermissionsTab) {
    start_shell();
    ASSERT_TRUE(apply_start_recovery(h.app, StartRecovery::OpenPermissions));
    ASSERT_TRUE(pump_until([&] { return h.backend->window("settings").has_value(); }));
    EXPECT_TRUE(h.backend->window("settings")->visible);
    EXPECT_EQ(h.backend->window("settings")->options.page,
              settings::settings_window_options(settings::SettingsTab::Permissions).page);
}

TEST_F(Recovery, ModelStepFromAnotherThreadShowsTheHiddenMinimizedMainWindowAfterTheEvent) {
    start_shell();
    main_window();
    ASSERT_TRUE(h.app.create_window(window_options("settings")));
    std::expected<void, std::string> result;
    std::thread([&] { result = open_main_setup_step(h.app); }).join();
    EXPECT_TRUE(result);
    // Nothing happens until the main thread runs the work.
    EXPECT_FALSE(h.backend->window("main")->visible);
    EXPECT_TRUE(h.backend->window("main")->events.empty());

    h.backend->run_pending();
    const auto main = h.backend->window("main");
    const framework::headless::DeliveredEvent open_step{"setup://open-step", 7};
    EXPECT_EQ(main->events, std::vector{open_step});
    EXPECT_EQ(h.backend->window("settings")->events, std::vector{open_step});
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
}

// Hidden into the tray, the main window kept no page: the event reaches none, and the page built
// on showing takes the step from its query.
TEST_F(Recovery, ModelStepIntoAMainWindowThatLetItsPageGoBuildsThePageAtTheModelStep) {
    start_shell();
    auto options = window_options("main", true);
    options.release_page_when_hidden = true;
    ASSERT_TRUE(h.app.create_window(options));
    ASSERT_TRUE(h.app.get_window("main")->hide());
    ASSERT_TRUE(h.backend->window("main")->page_released);

    open_setup_step_on_main_thread(h.app, kModelSetupStep);
    const auto main = h.backend->window("main");
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->events.empty());
    EXPECT_EQ(main->rebuilt_pages, std::vector<std::string>{"index.html?setupStep=7"});

    // Shown again the plain way, the page built returns to what the window showed.
    ASSERT_TRUE(h.app.get_window("main")->hide());
    ASSERT_TRUE(h.app.get_window("main")->show());
    EXPECT_EQ(h.backend->window("main")->rebuilt_pages,
              (std::vector<std::string>{"index.html?setupStep=7", options.page}));
}

TEST_F(Recovery, ModelStepOnTheMainThreadRunsAtOnce) {
    start_shell();
    main_window();
    ASSERT_TRUE(apply_start_recovery(h.app, StartRecovery::OpenModelStep));
    EXPECT_TRUE(h.backend->window("main")->visible);
}

TEST_F(Recovery, MainThreadWorkLogsEachFailureAndStillTriesTheNextStep) {
    start_shell();
    ::testing::internal::CaptureStderr();
    open_setup_step_on_main_thread(h.app, kModelSetupStep);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "app shell: main window unavailable for setup recovery\n");

    main_window();
    h.backend->fail_window_calls("main", "window is gone");
    ::testing::internal::CaptureStderr();
    open_setup_step_on_main_thread(h.app, kModelSetupStep);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("app shell: main window show failed: window is gone\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("app shell: main window unminimize failed: window is gone\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("app shell: main window focus failed: window is gone\n"), std::string::npos)
        << log;
}

TEST_F(Recovery, OpenModelSetupCommandRepliesNullAlsoWithoutAMainWindow) {
    framework::test_support::HeadlessApp commands(
        {},
        commands::invoke_handler(
            {.permissions = std::make_shared<vormel::platform::permissions::FakePermissions>()}));
    auto reply = commands.backend->invoke("settings", "open_model_setup");
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    const auto result = reply.get();
    EXPECT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value, nlohmann::json(nullptr));
}

// The settings window's shortcut row leads to the setup assistant's shortcut step.
TEST(RecoveryCommands, OpenShortcutSetupShowsTheMainWindowAtTheShortcutStep) {
    framework::test_support::HeadlessApp commands(
        {},
        commands::invoke_handler(
            {.permissions = std::make_shared<vormel::platform::permissions::FakePermissions>()}));
    ASSERT_TRUE(commands.app.create_window(window_options("main", false)));
    auto reply = commands.backend->invoke("settings", "open_shortcut_setup");
    commands.backend->run_pending();
    ASSERT_EQ(reply.wait_for(20s), std::future_status::ready);
    const auto result = reply.get();
    EXPECT_TRUE(result.ok) << result.value;
    EXPECT_EQ(result.value, nlohmann::json(nullptr));
    commands.backend->run_pending();
    const auto main = commands.backend->window("main");
    const framework::headless::DeliveredEvent open_step{"setup://open-step", 5};
    EXPECT_EQ(main->events, std::vector{open_step});
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->focused);
}

}  // namespace
}  // namespace vormel::app_shell
