// The installed program for real: started as a child process on the private desktop and looked
// at from outside by a second X client.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// True once no main window of the program is shown, within ten seconds.
bool eventually_not_shown(const XDisplay& x) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (x.find_shown_by_class("vormel") != 0) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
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

// How a start finds its session bus.
struct Bus {
    // DBUS_SESSION_BUS_ADDRESS: nullopt unset, "" the private world's own bus, else this address.
    std::optional<std::string> address;
    // With the variable unset, GLib starts a bus of the X display's own with dbus-launch; a
    // system without it (no dbus-x11) has none.
    bool launcher = true;
};

// The program started on `bus`; `no_launcher` holds a dbus-launch that fails.
std::unique_ptr<Child> start_on(const Bus& bus, const std::filesystem::path& no_launcher,
                                const std::filesystem::path& log) {
    const std::string desktop = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string path = std::getenv("PATH");
    if (!bus.address)
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    else if (!bus.address->empty())
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address->c_str(), 1);
    if (!bus.launcher)
        ::setenv("PATH", (no_launcher.string() + ":" + path).c_str(), 1);
    auto child = std::make_unique<Child>(std::vector<std::string>{VORMEL_PROGRAM}, log);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", desktop.c_str(), 1);
    ::setenv("PATH", path.c_str(), 1);
    return child;
}

std::string read_log(const std::filesystem::path& log) {
    std::ostringstream read;
    read << std::ifstream(log).rdbuf();
    return read.str();
}

// Started from a terminal or a service that lacks the desktop's bus, a second start still finds
// the one running: it hands over where both reach one bus and otherwise says another one runs,
// by the lock beside the settings. A crashed holder leaves nothing that keeps the next start out.
TEST(VormelProgram, WithoutACommonSessionBusASecondStartNeverRunsBesideAndACrashLocksNothing) {
    const char* world = std::getenv("VORMEL_WORLD");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(world != nullptr && config_home != nullptr) << "runs inside the private world";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    const std::filesystem::path logs(world);
    const std::filesystem::path no_launcher = logs / "no-dbus-launch";
    std::filesystem::create_directories(no_launcher);
    std::ofstream(no_launcher / "dbus-launch") << "#!/bin/sh\nexit 1\n";
    std::filesystem::permissions(no_launcher / "dbus-launch", std::filesystem::perms::owner_all);

    const Bus desktop{std::string()};
    const Bus unset{std::nullopt, false};
    const Bus unset_with_launcher{std::nullopt, true};
    const Bus nowhere{"unix:path=" + (logs / "no-bus-here").string()};
    const std::string refusal =
        "vormel: another Vormel is running with the settings in " +
        (std::filesystem::path(config_home) / "com.quenstrallow.vormel").string() +
        "; not starting a second one";
    struct Case {
        const char* name;
        Bus first;
        Bus second;
        bool hands_over;  // else it ends with the refusal
    };
    const Case cases[] = {
        {"both without a bus", unset, unset, false},
        {"both with a bus that is not there", nowhere, nowhere, false},
        {"the first without a bus, the second on the desktop's", unset, desktop, false},
        {"the first on the desktop's bus, the second on none there", desktop, nowhere, false},
        {"both on the bus dbus-launch starts for the display", unset_with_launcher,
         unset_with_launcher, true},
    };
    XDisplay x;
    ASSERT_TRUE(x.connected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = start_on(c.first, no_launcher, logs / "first-start.log");
        ASSERT_TRUE(first->started());
        ASSERT_NE(wait_for_window(
                      *first, [&] { return x.find_shown_by_class("vormel"); }, 60s),
                  0u)
            << "the first start showed no main window\n"
            << read_log(logs / "first-start.log");

        auto second = start_on(c.second, no_launcher, logs / "second-start.log");
        ASSERT_TRUE(second->started());
        const auto status = second->wait(30s);
        const std::string errors = read_log(logs / "second-start.log");
        ASSERT_TRUE(status.has_value()) << "the second start is running beside the first\n"
                                        << errors;
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        if (c.hands_over) {
            EXPECT_EQ(WEXITSTATUS(*status), 0) << errors;
            EXPECT_EQ(errors.find(refusal), std::string::npos) << errors;
        } else {
            EXPECT_NE(WEXITSTATUS(*status), 0);
            EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
        }
        EXPECT_TRUE(first->running()) << read_log(logs / "first-start.log");

        // Killed without a word, the first leaves its lock file behind and nothing else.
        first->kill_hard();
        ASSERT_TRUE(eventually_not_shown(x));
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(config_home) /
                                            "com.quenstrallow.vormel" / "instance.lock"));
        auto third = start_on(c.second, no_launcher, logs / "third-start.log");
        ASSERT_TRUE(third->started());
        EXPECT_NE(wait_for_window(
                      *third, [&] { return x.find_shown_by_class("vormel"); }, 60s),
                  0u)
            << "the start after a crash did not come up\n"
            << read_log(logs / "third-start.log");
        EXPECT_TRUE(third->running()) << read_log(logs / "third-start.log");
        third->kill_hard();
        ASSERT_TRUE(eventually_not_shown(x));
    }
}

// Something other than a lockable file at the lock's name: nothing can keep a second start out
// there, so no start runs; the start says which file and what to do, and what was planted stays
// as it was (a link is never followed).
TEST(VormelProgram, ALockThatCannotBeTakenRefusesTheStartAndNamesTheFile) {
    namespace fs = std::filesystem;
    const char* world = std::getenv("VORMEL_WORLD");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(world != nullptr && config_home != nullptr) << "runs inside the private world";
    const fs::path folder = fs::path(config_home) / "com.quenstrallow.vormel";
    const fs::path lock = folder / "instance.lock";
    const fs::path target = fs::path(world) / "lock-target";
    const fs::path no_launcher = fs::path(world) / "no-dbus-launch";
    fs::create_directories(no_launcher);
    std::ofstream(no_launcher / "dbus-launch") << "#!/bin/sh\nexit 1\n";
    fs::permissions(no_launcher / "dbus-launch", fs::perms::owner_all);
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a file",
         [&] {
             std::ofstream(target) << "kept";
             fs::create_symlink(target, lock);
         }},
        {"a dangling link", [&] { fs::create_symlink(target, lock); }},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directories(lock); }},
    };
    const std::string refusal = "vormel: " + lock.string() +
                                " is not a lock file Vormel can take (a link, a pipe, a folder or "
                                "another user's file); not starting";
    XDisplay x;
    ASSERT_TRUE(x.connected());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(folder);
        fs::remove_all(lock);
        fs::remove(target);
        c.plant();
        const auto planted = fs::symlink_status(lock).type();
        // Without a session bus, where only the lock could keep a second start out.
        auto start = start_on(Bus{std::nullopt, false}, no_launcher, fs::path(world) / "start.log");
        ASSERT_TRUE(start->started());
        const auto status = start->wait(30s);
        const std::string errors = read_log(fs::path(world) / "start.log");
        ASSERT_TRUE(status.has_value()) << "it runs without its lock\n" << errors;
        ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
        EXPECT_EQ(WEXITSTATUS(*status), 1) << errors;
        EXPECT_NE(errors.find(refusal), std::string::npos) << errors;
        EXPECT_EQ(fs::symlink_status(lock).type(), planted);
        if (fs::exists(target)) {
            EXPECT_EQ(read_log(target), "kept");
        }
        EXPECT_EQ(x.find_shown_by_class("vormel"), 0u);
        fs::remove_all(lock);
        fs::remove(target);
    }
}

// The name on the session bus is the application's, whatever the settings folder: a second
// start with other settings on the same bus shows the running one's main window and ends.
TEST(VormelProgram, ASecondStartWithAnotherSettingsFolderOnTheSameBusHandsOver) {
    namespace fs = std::filesystem;
    const char* world = std::getenv("VORMEL_WORLD");
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(world != nullptr && config_home != nullptr) << "runs inside the private world";
    XDisplay x;
    ASSERT_TRUE(x.connected());
    Child first({VORMEL_PROGRAM}, fs::path(world) / "first-start.log");
    ASSERT_TRUE(first.started());
    const XWindowId main = wait_for_window(
        first, [&] { return x.find_shown_by_class("vormel"); }, 60s);
    ASSERT_NE(main, 0u) << read_log(fs::path(world) / "first-start.log");

    const fs::path other = fs::path(world) / "other-config";
    fs::create_directories(other);
    ::setenv("XDG_CONFIG_HOME", other.c_str(), 1);
    Child second({VORMEL_PROGRAM}, fs::path(world) / "second-start.log");
    ::setenv("XDG_CONFIG_HOME", config_home, 1);
    ASSERT_TRUE(second.started());
    const auto status = second.wait(30s);
    const std::string errors = read_log(fs::path(world) / "second-start.log");
    ASSERT_TRUE(status.has_value()) << "a second one runs beside\n" << errors;
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << errors;
    EXPECT_EQ(errors.find(" starting\n"), std::string::npos) << "it went on to start:\n" << errors;
    EXPECT_TRUE(first.running());
    EXPECT_EQ(x.find_shown_by_class("vormel"), main);
}

}  // namespace
