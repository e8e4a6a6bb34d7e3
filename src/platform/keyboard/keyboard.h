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
// the modifiers each character needs, whatever the user holds or lets go meanwhile. A chunk
// waits, at most a second, until no key but a modifier is held (a held shortcut keeps its grab,
// which would take the text). Modifiers the user holds are lifted for the typing; what the user
// presses while a chunk goes out is held back until it is done (not under Xwayland and Xephyr,
// whose keyboards are never grabbed), and a modifier another program
// presses through XTest is lifted once the server reports it. Lifted keys are pressed again only
// when another program holds them through XTest: one held on the user's own keyboard counts as
// let go until pressed anew.
// Spare keycodes borrowed for characters the keymap lacks are first typed a moment after they
// are mapped, and given back half a second after the last chunk, and when the keyboard is
// dropped.
std::shared_ptr<Keyboard> linux_keyboard();

// Wayland, where the compositor announces virtual keyboards: one keyboard on the seat, made here
// and kept for the typist's life (a new one makes the focused window lose and regain the focus),
// its keymap made of the text's own characters, exact in any script. Keys go out paced, so that
// a window that stops reading for a few seconds keeps its connection. Null when the compositor
// of $WAYLAND_DISPLAY offers no virtual keyboard.
std::shared_ptr<Keyboard> wayland_keyboard();
// The keyboard this session types with: Wayland's where the compositor offers it, else X11.
std::shared_ptr<Keyboard> session_keyboard();

}  // namespace vormel::platform::keyboard
