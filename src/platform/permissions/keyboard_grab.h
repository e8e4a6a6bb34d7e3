// Whether another X client holds the keyboard, asked without taking it from anyone.
#pragma once

#include <memory>
#include <mutex>

namespace vormel::platform::permissions {

// X has no query for another client's grab. A grab of ours answers AlreadyGrabbed while one is
// held, but one that succeeds moves the focus (FocusOut/FocusIn with mode NotifyGrab reach the
// focused window). The server looks for another client's grab before it looks at the window, so
// a grab asked for on a window that is never mapped answers AlreadyGrabbed or GrabNotViewable and
// never takes the keyboard: nobody sees the question.
class KeyboardGrabProbe {
  public:
    KeyboardGrabProbe();
    ~KeyboardGrabProbe();
    KeyboardGrabProbe(const KeyboardGrabProbe&) = delete;
    KeyboardGrabProbe& operator=(const KeyboardGrabProbe&) = delete;

    // Another client holds the keyboard (an active grab, or one a held key set off). False when
    // no display is reachable. Any thread.
    bool held_elsewhere();
    // Some key is down on the keyboard right now. Any thread.
    bool any_key_down();

  private:
    struct Connection;
    // The connection and its window, opened at first use and again after a failure to open.
    Connection* connection();

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vormel::platform::permissions
