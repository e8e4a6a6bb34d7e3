// Inside the global shortcut: key events of one grabbed key turned into one press per physical
// press and one release.
#pragma once

#include <optional>

#include "framework/global_shortcut/global_shortcut.h"

namespace vormel::framework::global_shortcut {

class RepeatFilter {
  public:
    // A press while the key is down is the server repeating a held key: nothing.
    std::optional<ShortcutState> press() {
        if (down_)
            return std::nullopt;
        down_ = true;
        return ShortcutState::Pressed;
    }
    // `press_follows` is true when a press of the same key at the same instant comes next: that
    // pair is how a server without detectable repeat sends a held key, not a release.
    std::optional<ShortcutState> release(bool press_follows) {
        if (!down_ || press_follows)
            return std::nullopt;
        down_ = false;
        return ShortcutState::Released;
    }
    bool down() const { return down_; }
    void reset() { down_ = false; }

  private:
    bool down_ = false;
};

}  // namespace vormel::framework::global_shortcut
