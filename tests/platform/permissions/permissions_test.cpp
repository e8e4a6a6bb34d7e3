#include "platform/permissions/permissions.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

using namespace vormel::platform::permissions;

TEST(Permissions, MicrophoneCodesMapAndUnknownCodesAreDenied) {
    const std::pair<int, std::string_view> cases[] = {
        {0, "notDetermined"}, {1, "restricted"}, {2, "denied"},  {3, "granted"},
        {4, "denied"},        {99, "denied"},    {-1, "denied"},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(to_string(microphone_permission(code)), text) << code;
    EXPECT_EQ(to_string(accessibility_permission(true)), "granted");
    EXPECT_EQ(to_string(accessibility_permission(false)), "notDetermined");
    EXPECT_EQ(to_string(PermissionStatus::Unsupported), "unsupported");
}

TEST(LinuxPermissions, MicrophoneHasNoGateAndNothingBlocksKeys) {
    auto permissions = linux_permissions();
    EXPECT_EQ(microphone_permission(permissions->microphone_authorization()),
              PermissionStatus::Granted);
    permissions->request_microphone_access();  // returns at once: nothing to ask
    EXPECT_FALSE(permissions->secure_input_enabled());
}

TEST(LinuxPermissions, NoReachableDisplayMeansNotTrusted) {
    ::setenv("DISPLAY", ":9999", 1);  // no X server answers there
    EXPECT_FALSE(linux_permissions()->accessibility_trusted());
    ::unsetenv("DISPLAY");
    EXPECT_FALSE(linux_permissions()->accessibility_trusted());
}

}  // namespace
