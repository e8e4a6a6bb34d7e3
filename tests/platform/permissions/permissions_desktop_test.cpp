// Under the private desktop: Xvfb answers on $DISPLAY and has XTEST; the sound server has the
// virtual microphone as its default source.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/permissions/permissions.h"

namespace {

using namespace vormel::platform::permissions;

TEST(LinuxPermissionsDesktop, AReachableDisplayWithXTestIsTrusted) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr);
    auto permissions = linux_permissions();
    EXPECT_TRUE(permissions->accessibility_trusted());
    permissions->prompt_accessibility();  // nothing to show; trust is unchanged
    EXPECT_TRUE(permissions->accessibility_trusted());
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
