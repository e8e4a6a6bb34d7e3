// A fake of the permission gates for tests: every answer is set by the test.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/permissions/permissions.h"

namespace vormel::platform::permissions {

// A configurable stand-in for tests; any thread.
class FakePermissions final : public Permissions {
  public:
    std::atomic<int> authorization{kMicrophoneAuthorized};
    std::atomic<int> authorization_after_request{kMicrophoneAuthorized};
    std::atomic<bool> trusted{true};
    std::atomic<bool> secure_input{false};
    std::atomic<int> microphone_requests{0};
    std::atomic<int> prompts{0};
    // Checks of keyboard_held_elsewhere() that still find the keyboard held; negative: all of them.
    // Secure input holds it as well.
    std::atomic<int> held_checks{0};

    // The microphone check waits here while held, as one that asks a slow sound server does.
    int microphone_authorization() override;
    void hold_microphone_check();
    // False when no check arrives within `timeout`.
    bool wait_until_check_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release_microphone_check();
    void request_microphone_access() override;
    bool accessibility_trusted() override { return trusted.load(); }
    void prompt_accessibility() override { ++prompts; }
    bool secure_input_enabled() override { return secure_input.load(); }
    bool keyboard_held_elsewhere() override;

  private:
    std::mutex hold_mutex_;
    std::condition_variable hold_cv_;
    bool hold_ = false;
    int checks_held_ = 0;
};

}  // namespace vormel::platform::permissions
