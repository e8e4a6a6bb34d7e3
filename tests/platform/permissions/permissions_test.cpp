#include "platform/permissions/permissions.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using namespace vormel::platform::permissions;

TEST(Permissions, MicrophoneCodesMapAndUnknownCodesAreDenied) {
    const std::pair<int, std::string_view> cases[] = {
        {0, "notDetermined"}, {1, "restricted"},
        {2, "denied"},        {3, "granted"},
        {4, "denied"},        {99, "denied"},
        {-2, "denied"},       {kMicrophoneNoInput, "unsupported"},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(to_string(microphone_permission(code)), text) << code;
    EXPECT_EQ(to_string(accessibility_permission(true)), "granted");
    EXPECT_EQ(to_string(accessibility_permission(false)), "notDetermined");
    EXPECT_EQ(to_string(PermissionStatus::Unsupported), "unsupported");
}

// Sets environment variables for one scope and puts the old values back.
class ScopedEnv {
  public:
    void set(const char* name, const char* value) {
        if (!saved_.contains(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Without a sound server there is nothing to record from: the microphone is not granted.
TEST(LinuxPermissions, NoSoundServerMeansNoMicrophone) {
    const vormel::testing::TempDir runtime("vormel-no-server");  // the client may leave a cookie
    const char* empty_runtime = runtime.path().c_str();
    struct Case {
        const char* name;
        const char* pulse_server;  // null: unset, the client looks in the runtime dir
    };
    const Case cases[] = {
        {"a server address where nothing listens", "unix:/nonexistent/vormel-no-server"},
        {"a runtime dir with no server in it", nullptr},
    };
    for (const auto& c : cases) {
        ScopedEnv env;
        env.set("PULSE_SERVER", c.pulse_server);
        env.set("XDG_RUNTIME_DIR", empty_runtime);
        env.set("HOME", empty_runtime);  // no client.conf naming another server
        env.set("DISPLAY", nullptr);     // nor a server published on an X display
        auto permissions = linux_permissions();
        EXPECT_EQ(microphone_permission(permissions->microphone_authorization()),
                  PermissionStatus::Unsupported)
            << c.name;
        permissions->request_microphone_access();  // returns at once: nothing to ask
        EXPECT_EQ(sound_server_microphone_authorization(), kMicrophoneNoInput) << c.name;
    }
}

TEST(LinuxPermissions, NothingBlocksKeys) {
    EXPECT_FALSE(linux_permissions()->secure_input_enabled());
}

TEST(LinuxPermissions, NoReachableDisplayMeansNotTrusted) {
    ::setenv("DISPLAY", ":9999", 1);  // no X server answers there
    EXPECT_FALSE(linux_permissions()->accessibility_trusted());
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(linux_permissions()->accessibility_trusted());
}

}  // namespace
