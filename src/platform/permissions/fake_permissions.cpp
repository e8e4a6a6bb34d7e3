#include "platform/permissions/fake_permissions.h"

namespace vormel::platform::permissions {

void FakePermissions::request_microphone_access() {
    ++microphone_requests;
    authorization.store(authorization_after_request.load());
}

bool FakePermissions::keyboard_held_elsewhere() {
    int left = held_checks.load();
    while (left > 0 && !held_checks.compare_exchange_weak(left, left - 1)) {
    }
    return left != 0 || secure_input.load();
}

}  // namespace vormel::platform::permissions
