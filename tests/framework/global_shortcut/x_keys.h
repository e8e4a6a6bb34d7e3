// A second X client for shortcut tests: presses keys through XTest, sets locks, holds grabs of
// its own and changes the keyboard layout. Xlib's names stay inside x_keys.cpp.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vormel::test_support {

class XKeys {
  public:
    XKeys();
    ~XKeys();
    XKeys(const XKeys&) = delete;
    XKeys& operator=(const XKeys&) = delete;

    bool connected() const;
    // Presses the keys named like xdotool's ("alt", "ctrl", "shift", "super", "space", "d", ...)
    // in order; releases them in reverse order unless `release` is false.
    void press(const std::vector<std::string>& keys);
    void down(const std::string& key);
    void up(const std::string& key);
    void num_lock(bool on);
    void caps_lock(bool on);
    // Grabs the combination on the root window as another application would; false when refused.
    bool grab(const std::vector<std::string>& modifiers, const std::string& key);
    void ungrab_all();
    // Gives the keyboard focus to the X window `window`.
    void focus(unsigned long window);
    // setxkbmap LAYOUT; true when it succeeded.
    static bool set_layout(const std::string& layout);

  private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace vormel::test_support
