// Under the private desktop: Xvfb answers on $DISPLAY and has XTEST; other clients take the
// keyboard the ways a screen locker, a modal prompt and a held hotkey do; the sound server has
// the virtual microphone as its default source.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/permissions/keyboard_holder.h"
#include "platform/permissions/permissions.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using namespace vormel::platform::permissions;
using vormel::test_support::KeyboardHolder;

TEST(LinuxPermissionsDesktop, AReachableDisplayWithXTestIsTrusted) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto permissions = linux_permissions();
    EXPECT_TRUE(permissions->accessibility_trusted());
    permissions->prompt_accessibility();  // nothing to show; trust is unchanged
    EXPECT_TRUE(permissions->accessibility_trusted());
}

TEST(LinuxPermissionsDesktop, AKeyboardGrabOfAnotherClientIsSecureInputUntilItEnds) {
    auto permissions = linux_permissions();
    EXPECT_FALSE(permissions->secure_input_enabled());
    EXPECT_FALSE(permissions->keyboard_held_elsewhere());

    KeyboardHolder holder;
    ASSERT_TRUE(holder.grab());
    EXPECT_TRUE(permissions->secure_input_enabled());
    EXPECT_TRUE(permissions->keyboard_held_elsewhere());
    // Asking again neither takes the keyboard nor disturbs the holder.
    EXPECT_TRUE(permissions->keyboard_held_elsewhere());

    holder.release();
    EXPECT_FALSE(permissions->secure_input_enabled());
    EXPECT_FALSE(permissions->keyboard_held_elsewhere());
}

// A window of this test with the keyboard focus, and every focus event that reaches it.
class FocusedWindow {
  public:
    FocusedWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_)
            return;
        window_ =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 100, 100, 0, 0, 0);
        XSelectInput(display_, window_, FocusChangeMask | StructureNotifyMask);
        XMapWindow(display_, window_);
        for (XEvent event; XNextEvent(display_, &event) == 0;)
            if (event.type == MapNotify)
                break;
        XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
        XSync(display_, False);
        (void)focus_events();  // the FocusIn of taking the focus
    }
    ~FocusedWindow() {
        if (display_)
            XCloseDisplay(display_);
    }
    bool ready() const { return display_ != nullptr; }
    int focus_events() {
        XSync(display_, False);
        int count = 0;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == FocusIn || event.type == FocusOut)
                ++count;
        }
        return count;
    }

  private:
    Display* display_;
    ::Window window_ = 0;
};

TEST(LinuxPermissionsDesktop, AskingSendsTheFocusedWindowNoFocusEvents) {
    FocusedWindow focused;
    ASSERT_TRUE(focused.ready());
    auto permissions = linux_permissions();
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(permissions->keyboard_held_elsewhere());
        EXPECT_FALSE(permissions->secure_input_enabled());
    }
    // A focus-out would end an input method's composition or hide an entry's caret.
    EXPECT_EQ(focused.focus_events(), 0);

    // The same window does see a grab that takes the keyboard: the count above can tell.
    KeyboardHolder holder;
    ASSERT_TRUE(holder.grab());
    holder.release();
    EXPECT_GT(focused.focus_events(), 0);
}

TEST(LinuxPermissionsDesktop, AHeldHotkeyHoldsTheKeyboardButDoesNotRefuseAStart) {
    Display* hotkeys = XOpenDisplay(nullptr);
    ASSERT_NE(hotkeys, nullptr);
    const KeyCode f9 = XKeysymToKeycode(hotkeys, XK_F9);
    XGrabKey(hotkeys, f9, AnyModifier, DefaultRootWindow(hotkeys), False, GrabModeAsync,
             GrabModeAsync);
    XSync(hotkeys, False);
    auto permissions = linux_permissions();
    EXPECT_FALSE(permissions->keyboard_held_elsewhere());  // a passive grab holds nothing yet

    XTestFakeKeyEvent(hotkeys, f9, True, CurrentTime);
    XSync(hotkeys, False);
    EXPECT_TRUE(permissions->keyboard_held_elsewhere());
    EXPECT_FALSE(permissions->secure_input_enabled());

    XTestFakeKeyEvent(hotkeys, f9, False, CurrentTime);
    XSync(hotkeys, False);
    EXPECT_FALSE(permissions->keyboard_held_elsewhere());
    XCloseDisplay(hotkeys);
}

TEST(LinuxPermissionsDesktop, AGtkWindowThatGrabsTheSeatIsSecureInput) {
    int to_child[2], from_child[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(from_child), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(to_child[0], 0);
        dup2(from_child[1], 1);
        close(to_child[1]);
        close(from_child[0]);
        execl("/usr/bin/python3", "python3", GRABBING_WINDOW_SCRIPT, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    std::string line;
    pollfd fd{from_child[0], POLLIN, 0};
    char c = 0;
    while (line.find('\n') == std::string::npos && poll(&fd, 1, 30000) > 0 &&
           read(from_child[0], &c, 1) == 1)
        line += c;

    auto permissions = linux_permissions();
    EXPECT_EQ(line, "held\n");
    EXPECT_TRUE(permissions->secure_input_enabled());
    EXPECT_TRUE(permissions->keyboard_held_elsewhere());

    close(to_child[1]);  // the window ends, and its grab with it
    int status = 0;
    waitpid(pid, &status, 0);
    close(from_child[0]);
    EXPECT_FALSE(permissions->keyboard_held_elsewhere());
}

TEST(LinuxPermissionsDesktop, ASoundServerWithAnInputSourceGrantsTheMicrophone) {
    EXPECT_EQ(microphone_permission(linux_permissions()->microphone_authorization()),
              PermissionStatus::Granted);
}

// A second sound server of the test's own, with the native protocol and nothing else: it
// answers, but has no source to record from.
class SourcelessServer {
  public:
    SourcelessServer() {
        char dir_template[] = "/tmp/vormel-sourceless.XXXXXX";
        if (::mkdtemp(dir_template) == nullptr)
            return;
        dir_ = dir_template;
        address_ = "unix:" + (dir_ / "native").string();
        // Off the session bus, where the world's own server holds the server name.
        const std::string command =
            "DBUS_SESSION_BUS_ADDRESS=disabled: XDG_RUNTIME_DIR='" + dir_.string() +
            "' pulseaudio -n --daemonize=yes --exit-idle-time=-1 --use-pid-file=yes "
            "--log-target=file:'" +
            (dir_ / "log").string() +
            "' '--load=module-native-protocol-unix auth-anonymous=1 socket=" +
            (dir_ / "native").string() + "'";
        if (std::system(command.c_str()) != 0)
            return;
        std::ifstream(dir_ / "pulse" / "pid") >> pid_;
        for (int i = 0; i < 200 && !answers(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~SourcelessServer() {
        if (pid_ > 0)
            ::kill(pid_, SIGTERM);
        if (!dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    SourcelessServer(const SourcelessServer&) = delete;
    SourcelessServer& operator=(const SourcelessServer&) = delete;

    bool answers() const {
        const std::string command = "PULSE_SERVER='" + address_ + "' pactl info >/dev/null 2>&1";
        return pid_ > 0 && std::system(command.c_str()) == 0;
    }
    const std::string& address() const { return address_; }

  private:
    std::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = 0;
};

TEST(LinuxPermissionsDesktop, ASoundServerWithoutAnInputSourceIsNoMicrophone) {
    SourcelessServer server;
    ASSERT_TRUE(server.answers());
    ::setenv("PULSE_SERVER", server.address().c_str(), 1);
    const auto status = microphone_permission(linux_permissions()->microphone_authorization());
    ::unsetenv("PULSE_SERVER");
    EXPECT_EQ(status, PermissionStatus::Unsupported);
    // The private world's own server, with its virtual microphone, still grants it.
    EXPECT_EQ(microphone_permission(linux_permissions()->microphone_authorization()),
              PermissionStatus::Granted);
}

}  // namespace
