#include "platform/permissions/fake_permissions.h"

namespace vormel::platform::permissions {

int FakePermissions::microphone_authorization() {
    std::unique_lock lock(hold_mutex_);
    if (hold_) {
        ++checks_held_;
        hold_cv_.notify_all();
        hold_cv_.wait(lock, [this] { return !hold_; });
        --checks_held_;
    }
    return authorization.load();
}

void FakePermissions::hold_microphone_check() {
    std::lock_guard lock(hold_mutex_);
    hold_ = true;
}

bool FakePermissions::wait_until_check_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(hold_mutex_);
    return hold_cv_.wait_for(lock, timeout, [this] { return checks_held_ > 0; });
}

void FakePermissions::release_microphone_check() {
    {
        std::lock_guard lock(hold_mutex_);
        hold_ = false;
    }
    hold_cv_.notify_all();
}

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
