// Dictation in a Wayland session: the real program under a headless mutter, a Wayland compositor
// that runs Xwayland for X11 programs, with an xterm that has the keyboard focus. The program
// finds both displays named, as a Wayland session names them. The compositor has a keyboard of
// its own, as every real session has, so Xwayland has its xwayland-keyboard device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop/dictation_world.h"
#include "framework/gtk/x_display.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vormel::test_support;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;
using vormel::testing::Child;
using vormel::testing::read_file;

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

// The compositor, with the environment it gives the programs of its session.
class HeadlessMutter {
  public:
    explicit HeadlessMutter(const fs::path& work)
        : session_env_(work / "session.env"),
          mutter_({"/usr/bin/mutter", "--wayland", "--headless", "--virtual-monitor", "1280x800",
                   "--wayland-display=vormel-wayland", "--", "/bin/sh", "-c",
                   "env > '" + (work / "session.env.part").string() + "' && mv '" +
                       (work / "session.env.part").string() + "' '" + session_env_.string() +
                       "' && exec sleep 600"},
                  work / "mutter.log") {}
    ~HeadlessMutter() { mutter_.stop(); }

    // The session's DISPLAY, WAYLAND_DISPLAY and XAUTHORITY once Xwayland is up; empty when it
    // did not come up.
    std::map<std::string, std::string> session() {
        std::map<std::string, std::string> found;
        if (!eventually([&] { return fs::exists(session_env_) || !mutter_.running(); }, 60s) ||
            !fs::exists(session_env_))
            return found;
        std::istringstream lines(read_file(session_env_));
        for (std::string line; std::getline(lines, line);) {
            const auto equals = line.find('=');
            const std::string name = line.substr(0, equals);
            if (equals != std::string::npos &&
                (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "XAUTHORITY"))
                found[name] = line.substr(equals + 1);
        }
        return found;
    }
    std::string log() const { return mutter_.log(); }

  private:
    fs::path session_env_;
    Child mutter_;
};

// A keyboard of the compositor's own (its remote-desktop keyboard), there while this lives.
class CompositorKeyboard {
  public:
    explicit CompositorKeyboard(const fs::path& work)
        : ready_(work / "compositor-keyboard"),
          holder_({"/usr/bin/python3", COMPOSITOR_KEYBOARD_SCRIPT, ready_.string()},
                  work / "compositor-keyboard.log") {}
    ~CompositorKeyboard() { holder_.stop(); }
    bool ready() {
        return eventually([&] { return fs::exists(ready_) || !holder_.running(); }, 30s) &&
               fs::exists(ready_);
    }
    std::string log() const { return holder_.log(); }

  private:
    fs::path ready_;
    Child holder_;
};

// The names of the X server's keyboards that are not its own virtual ones.
std::vector<std::string> x_keyboards() {
    std::vector<std::string> names;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return names;
    int major = 2, minor = 2;
    if (XIQueryVersion(display, &major, &minor) == Success) {
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XISlaveKeyboard &&
                !std::string_view(devices[i].name).starts_with("Virtual core"))
                names.emplace_back(devices[i].name);
        XIFreeDeviceInfo(devices);
    }
    XCloseDisplay(display);
    return names;
}

bool x_display_answers() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return false;
    XSync(display, False);
    XCloseDisplay(display);
    return true;
}

// What an xterm shows, kept in a file: its shell reads every key as it comes.
class Xterm {
  public:
    explicit Xterm(const fs::path& work)
        : received_(work / "xterm-received"),
          xterm_({"/usr/bin/xterm", "-title", "dictated-into", "-e", "/bin/sh", "-c",
                  "stty -icanon -echo; exec cat > '" + received_.string() + "'"},
                 work / "xterm.log") {}
    std::string received() const { return fs::exists(received_) ? read_file(received_) : ""; }
    bool running() { return xterm_.running(); }

  private:
    fs::path received_;
    Child xterm_;
};

std::string shown(XWindowId window) {
    std::ostringstream out;
    out << "0x" << std::hex << window;
    return out.str();
}

TEST(WaylandSession, TheStatusWindowLeavesTheFocusOnTheXtermAndTheTextArrivesThere) {
    ASSERT_FALSE(env_path("VORMEL_WORLD").empty()) << "runs inside the private world";
    const fs::path work = env_path("VORMEL_WORLD") / "wayland";
    fs::create_directories(work);
    const fs::path models = env_path("XDG_DATA_HOME") / "com.quenstrallow.vormel" / "models";
    ASSERT_TRUE(install_fixture_model(env_path("VORMEL_BINARY_DIR") / "fixtures" / "tiny-nemo-tdt",
                                      models));
    const fs::path speech = make_speech(work, "hello world", false);
    ASSERT_FALSE(speech.empty());

    HeadlessMutter mutter(work);
    const auto session = mutter.session();
    ASSERT_EQ(session.count("DISPLAY"), 1u) << "no Xwayland came up\n" << mutter.log();
    ASSERT_EQ(session.count("WAYLAND_DISPLAY"), 1u) << mutter.log();
    // Everything started from here on is a program of that session.
    for (const auto& [name, value] : session)
        ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);

    XDisplay x;
    ASSERT_TRUE(x.connected()) << "cannot reach Xwayland at " << session.at("DISPLAY");
    CompositorKeyboard keyboard(work);
    ASSERT_TRUE(keyboard.ready()) << keyboard.log() << mutter.log();
    std::vector<std::string> keyboards;
    ASSERT_TRUE(eventually(
        [&] {
            keyboards = x_keyboards();
            return std::any_of(keyboards.begin(), keyboards.end(), [](const std::string& name) {
                return name.starts_with("xwayland-keyboard");
            });
        },
        10s))
        << "Xwayland has no keyboard of the compositor's";
    Xterm xterm(work);
    XWindowId terminal = 0;
    ASSERT_TRUE(eventually([&] { return (terminal = x.wait_for("dictated-into")) != 0; }, 30s))
        << "no xterm window";

    struct Case {
        const char* name;
        const char* gdk_backend;  // nullptr: unset, as GNOME leaves it
    };
    // Some sessions ask every GTK program for Wayland (sway configurations often do).
    const Case cases[] = {{"GDK_BACKEND unset", nullptr}, {"GDK_BACKEND=wayland", "wayland"}};
    std::string typed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gdk_backend != nullptr)
            ::setenv("GDK_BACKEND", c.gdk_backend, 1);
        else
            ::unsetenv("GDK_BACKEND");
        Program vormel(VORMEL_PROGRAM, work / "vormel.log");
        ::unsetenv("GDK_BACKEND");
        ASSERT_TRUE(vormel.started());
        ASSERT_TRUE(eventually([&] { return tray_status() == "Idle" || !vormel.running(); }, 90s))
            << vormel.log();
        ASSERT_TRUE(vormel.running()) << vormel.log();
        // A first start opens the main window, which takes the focus once its page is drawn,
        // and that may come after the tray: the user clicks into the xterm once it is there.
        const XWindowId main_window = x.wait_for("Vormel");
        ASSERT_NE(main_window, 0u) << vormel.log();
        ASSERT_TRUE(eventually([&] { return x.is_viewable(main_window); }, 10s)) << vormel.log();

        // The user clicks into the xterm, as the compositor sees it.
        ASSERT_EQ(std::system(("xdotool windowactivate --sync " + std::to_string(terminal) +
                               " >/dev/null 2>&1")
                                  .c_str()),
                  0);
        ASSERT_TRUE(eventually([&] { return x.focus_within(terminal); }, 10s))
            << "focus on " << shown(x.focused_top_level()) << ", the xterm is " << shown(terminal);

        ASSERT_TRUE(press_keys("alt+space"));
        std::optional<std::string> status;
        ASSERT_TRUE(eventually(
            [&] {
                status = tray_status();
                return status && status->starts_with("Listening");
            },
            30s))
            << "the tray says " << status.value_or("nothing") << "\n"
            << vormel.log();
        // The status window is an X11 window of Xwayland near the bottom of the screen, and
        // the focus stays where it was.
        const XWindowId hud = x.wait_for("Vormel Status");
        EXPECT_NE(hud, 0u) << "no X11 status window\n" << vormel.log();
        if (hud != 0) {
            EXPECT_TRUE(eventually([&] { return x.is_viewable(hud); }, 10s));
            EXPECT_GT(x.facts(hud).y, 400) << "the screen is 800 high";
        }
        EXPECT_TRUE(x.focus_within(terminal)) << "focus on " << shown(x.focused_top_level());

        ASSERT_TRUE(play_into_microphone(speech));
        typed += "Hello world";
        EXPECT_TRUE(eventually([&] { return xterm.received() == typed; }, 30s))
            << "the xterm received \"" << xterm.received() << "\"\n"
            << vormel.log();
        EXPECT_TRUE(x.focus_within(terminal)) << "focus on " << shown(x.focused_top_level());

        ASSERT_TRUE(press_keys("alt+space"));
        EXPECT_TRUE(eventually([&] { return tray_status() == "Idle"; }, 30s)) << vormel.log();
        EXPECT_TRUE(vormel.running()) << vormel.log();
        EXPECT_TRUE(xterm.running());
        EXPECT_TRUE(x_display_answers()) << "Xwayland is gone\n" << mutter.log();
    }
}

}  // namespace
