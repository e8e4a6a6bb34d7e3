// Inside the global shortcut: key events of one grabbed key turned into one press per physical
// press and one release.
#pragma once

#include <optional>
#include <utility>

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
        if (std::exchange(held_before_, false))
            return std::nullopt;
        return ShortcutState::Released;
    }
    // The key was down already when it was grabbed (the keys that chose the hotkey): its
    // repeats and its release are no press, until it has been let go once.
    void held_before() {
        down_ = true;
        held_before_ = true;
    }
    bool down() const { return down_; }
    bool was_held_before() const { return held_before_; }
    void reset() { down_ = held_before_ = false; }

  private:
    bool down_ = false;
    bool held_before_ = false;
};

}  // namespace vormel::framework::global_shortcut
