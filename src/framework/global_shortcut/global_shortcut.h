// The global shortcut: accelerator texts parsed into hotkeys, grabbed on the X11 root window so
// that they reach us whichever window has the focus, and their presses and releases handed to a
// handler on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/builder.h"

namespace vormel::framework::global_shortcut {

// Modifier bits of a hotkey.
inline constexpr unsigned kAlt = 1, kControl = 2, kShift = 4, kSuper = 8;

struct Hotkey {
    unsigned modifiers = 0;    // kAlt | kControl | kShift | kSuper
    unsigned long keysym = 0;  // the key's X keysym (lower case for letters)
    // Equal for equal keys and modifiers, however the text was written.
    std::uint64_t id() const { return (std::uint64_t{modifiers} << 32) | keysym; }
    bool operator==(const Hotkey&) const = default;
};

// "Alt+Space", "ctrl + shift + d": tokens split at '+', ASCII blanks around them and ASCII letter
// case ignored; modifiers (Alt/Option, Control/Ctrl, Shift, Super/Command/Cmd: the Super key) and
// then exactly one key: Space, A-Z, 0-9, F1-F24, Enter, Tab, Escape, Backspace, Delete, Insert,
// Home, End, PageUp, PageDown, Up, Down, Left, Right and the punctuation keys by name (Minus,
// Equal, Comma, Period, Slash, Backslash, Semicolon, Quote, Backquote, BracketLeft, BracketRight).
// A modifier may be named once (Alt counts once under either of its names). Every key but F1-F24
// needs Ctrl, Alt or Super: a grab of a bare or shifted key would take it from every application.
// The error says what is wrong with the text.
std::expected<Hotkey, std::string> parse(std::string_view text);

enum class ShortcutState { Pressed, Released };
struct ShortcutEvent {
    std::uint64_t id = 0;  // the hotkey's id
    ShortcutState state = ShortcutState::Pressed;
};
// Called on the main thread: once per physical press (holding the keys does not repeat) and
// once on release.
using Handler = std::function<void(App, const Hotkey&, const ShortcutEvent&)>;

// The service the plugin registers. Its calls are made on the main thread.
class GlobalShortcut {
  public:
    explicit GlobalShortcut(App app);
    ~GlobalShortcut();  // releases every grab
    GlobalShortcut(const GlobalShortcut&) = delete;
    GlobalShortcut& operator=(const GlobalShortcut&) = delete;

    // Grabs the hotkey (also with Num Lock and Caps Lock on) and keeps `handler` for it. Errors:
    // no X display, a key the keyboard does not have, a hotkey registered here already, or a
    // combination another application holds; nothing stays grabbed after an error.
    std::expected<void, std::string> register_hotkey(const Hotkey& hotkey, Handler handler);
    // Releases the grab and drops the handler; error when the hotkey is not registered here.
    std::expected<void, std::string> unregister(const Hotkey& hotkey);
    bool is_registered(const Hotkey& hotkey) const;

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The hotkey as a PC keyboard prints it: "Ctrl+Alt+Space".
std::string describe(const Hotkey& hotkey);

// Registers the GlobalShortcut service (on the X display of $DISPLAY, opened at the first
// registration; a keymap change re-grabs every hotkey with its new keycodes).
std::unique_ptr<Plugin> plugin();

}  // namespace vormel::framework::global_shortcut
