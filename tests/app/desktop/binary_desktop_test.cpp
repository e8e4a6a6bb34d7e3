// The installed program for real: started as a child process on the private desktop and looked
// at from outside by a second X client.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "framework/gtk/x_display.h"
#include "support/child_process.h"
#include "support/status_notifier_host.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;

using vormel::testing::Child;

// Polls `found` until it gives a window, the child ends or `limit` passes.
template <class F>
XWindowId wait_for_window(Child& child, F&& found, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (child.running() && std::chrono::steady_clock::now() < until) {
        if (XWindowId window = found())
            return window;
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

TEST(VormelProgram, StartsWithAFixedSizeMainWindowMakesItsSettingsFolderHidesOnCloseAndEndsOnQuit) {
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config_home, nullptr) << "runs inside the private world";
    // A panel shows the tray, so that a close may hide the main window.
    vormel::test_support::StatusNotifierHost panel(SNI_HOST_SCRIPT);
    ASSERT_TRUE(panel.ready());
    const std::filesystem::path settings_dir =
        std::filesystem::path(config_home) / "com.quenstrallow.vormel";
    ASSERT_FALSE(std::filesystem::exists(settings_dir)) << "the world starts empty";

    XDisplay x;
    ASSERT_TRUE(x.connected());
    Child vormel({VORMEL_PROGRAM});
    ASSERT_TRUE(vormel.started()) << VORMEL_PROGRAM;

    // The main window has no title: it is found by the program's WM_CLASS.
    const XWindowId main = wait_for_window(
        vormel, [&] { return x.find_shown_by_class("vormel"); }, 60s);
    ASSERT_NE(main, 0u) << "no main window appeared (the program is "
                        << (vormel.running() ? "still running" : "gone") << ")";

    // Not resizable: the window manager is told one size only, and it is the window's size.
    const auto hints = x.size_hints(main);
    const auto facts = x.facts(main);
    ASSERT_TRUE(hints.has_min && hints.has_max);
    EXPECT_EQ(hints.min_width, hints.max_width);
    EXPECT_EQ(hints.min_height, hints.max_height);
    EXPECT_EQ(static_cast<unsigned>(hints.max_width), facts.width);
    EXPECT_EQ(static_cast<unsigned>(hints.max_height), facts.height);
    // The 760 x 600 page sits inside the window's own title bar and frame.
    EXPECT_GE(facts.width, 760u);
    EXPECT_GT(facts.height, 600u);

    // Closed the way a window manager closes it: only hidden, the program goes on.
    x.send_delete(main);
    EXPECT_TRUE(x.becomes_mapped(main, false));
    EXPECT_TRUE(vormel.running());

    // Quit from the tray menu, as a panel sends it: the program ends with status 0.
    const std::string quit = std::string("/usr/bin/python3 ") + DBUSMENU_SCRIPT +
                             " click vormel-tray 'Quit Vormel' >/dev/null";
    ASSERT_EQ(std::system(quit.c_str()), 0);
    const auto status = vormel.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the program did not end after Quit";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0);

    EXPECT_TRUE(std::filesystem::is_directory(settings_dir));
}

// A running instance that is stopped does not answer: a second start says so and ends, instead of
// running beside it once the bus gives up waiting. Resumed, the first one is the one instance.
TEST(VormelProgram, ASecondStartBesideAStoppedOneEndsWithAMessageAndNeverRuns) {
    const char* world = std::getenv("VORMEL_WORLD");
    ASSERT_NE(world, nullptr) << "runs inside the private world";
    XDisplay x;
    ASSERT_TRUE(x.connected());
    // With a tray, a close hides the main window.
    vormel::test_support::StatusNotifierHost panel(SNI_HOST_SCRIPT);
    ASSERT_TRUE(panel.ready());
    Child first({VORMEL_PROGRAM});
    ASSERT_TRUE(first.started()) << VORMEL_PROGRAM;
    const XWindowId main = wait_for_window(
        first, [&] { return x.find_shown_by_class("vormel"); }, 60s);
    ASSERT_NE(main, 0u) << "no main window appeared";
    // Hidden, so that showing it again later proves the first one answers.
    x.send_delete(main);
    ASSERT_TRUE(x.becomes_mapped(main, false));

    ASSERT_TRUE(first.signal(SIGSTOP));
    const std::filesystem::path log = std::filesystem::path(world) / "second-start.log";
    Child second({VORMEL_PROGRAM}, log);
    ASSERT_TRUE(second.started());
    // Well before the bus's own 25 s: the answer limit and a start-up.
    const auto status = second.wait(20s);
    ASSERT_TRUE(first.signal(SIGCONT));
    ASSERT_TRUE(status.has_value()) << "the second start is running beside the stopped one";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_NE(WEXITSTATUS(*status), 0);
    std::ostringstream read;
    read << std::ifstream(log).rdbuf();
    const std::string errors = read.str();
    EXPECT_NE(errors.find("vormel: another Vormel is running but has not answered for 10 s; not "
                          "starting a second one"),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find(" starting\n"), std::string::npos) << "it went on to start:\n" << errors;

    // Resumed, the first one answers the next start by showing its main window again.
    Child third({VORMEL_PROGRAM});
    const auto handed_over = third.wait(60s);
    ASSERT_TRUE(handed_over.has_value()) << "the third start kept running";
    ASSERT_TRUE(WIFEXITED(*handed_over));
    EXPECT_EQ(WEXITSTATUS(*handed_over), 0);
    EXPECT_TRUE(x.becomes_mapped(main, true));
    EXPECT_TRUE(first.running());
}

}  // namespace
