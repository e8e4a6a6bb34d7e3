// Another X client holding the keyboard, as a screen locker or a password prompt does: an
// active grab on the root window of a connection of its own, which also counts the keys that
// reach it instead of the focused window.
#pragma once

struct _XDisplay;  // Xlib's Display, kept out of this header for its macros

namespace vormel::test_support {

class KeyboardHolder {
  public:
    KeyboardHolder();  // connected, not holding yet
    ~KeyboardHolder();
    KeyboardHolder(const KeyboardHolder&) = delete;
    KeyboardHolder& operator=(const KeyboardHolder&) = delete;

    bool connected() const { return display_ != nullptr; }
    // True once the grab is held.
    bool grab();
    void release();
    // Key presses delivered to this client so far.
    int keys_received();

  private:
    ::_XDisplay* display_ = nullptr;
    int keys_ = 0;
};

}  // namespace vormel::test_support
