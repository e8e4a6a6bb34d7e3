// The synthetic keyboard: text posted as key events into the window that has the keyboard focus.
#pragma once

#include <memory>
#include <string_view>

namespace vormel::platform::keyboard {

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Types `chunk` (Unicode scalar values, at most 20 UTF-16 units' worth) into the focused
    // window as one key-down/key-up pair; returns once the events are posted. Nothing is reported:
    // a chunk that cannot be typed is lost. Locks are as before on return, and no key is held down
    // that the user does not hold; a keyboard that borrows keys for the characters it types gives
    // them back once typing pauses. `following` is the text that comes after the chunk, as far
    // as it is known (empty after the last one): nothing of it is typed, but its keys may be made
    // ready meanwhile.
    virtual void post_unicode_chunk(std::u32string_view chunk, std::u32string_view following) = 0;
};

// Linux: XTest on the X display of $DISPLAY; typed exactly whatever the keyboard layout, with only
// the modifiers each character needs, whatever the user holds or presses meanwhile. The keys go
// out through a keyboard of its own (an XInput 2 master keyboard, there while typing goes on,
// its focus following the user's): the user's keyboards are never grabbed, what the user presses
// meanwhile reaches the focused window as pressed, and the user's locks stay as they are. A chunk
// waits, at most a second, until no key but a modifier is held (a held shortcut's grab would lend
// its modifiers to the text's keys).
// Spare keycodes borrowed for characters the keymap lacks are first typed a moment after they
// are mapped, and given back half a second after the last chunk, and when the keyboard is
// dropped.
std::shared_ptr<Keyboard> linux_keyboard();

}  // namespace vormel::platform::keyboard
