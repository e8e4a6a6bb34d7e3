// Under the private desktop: Xvfb answers on $DISPLAY and has XTEST.
#include <gtest/gtest.h>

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

}  // namespace
