// The Wayland compositor of the session ($WAYLAND_DISPLAY), asked what it announces.
#pragma once

#include <memory>
#include <optional>

struct wl_display;

namespace vormel::platform::wayland {

// The globals of the compositor that the desktop layer builds on.
struct Offers {
    bool seat = false;              // wl_seat
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1: keys into any window
    bool input_inhibitor = false;   // zwlr_input_inhibit_manager_v1: how a locker takes the keys
    bool layer_shell = false;       // zwlr_layer_shell_v1: windows that never take the focus
};

// The desktop session is a Wayland one: it names its compositor in $WAYLAND_DISPLAY.
bool wayland_session();

// What the compositor named in $WAYLAND_DISPLAY announces, on a connection of its own that is
// closed before this returns; nothing when the variable is unset or nobody answers.
std::optional<Offers> compositor_offers();

// Text goes to the focused window through the compositor: it announces a seat and virtual
// keyboards. Elsewhere (X11, or a compositor that keeps keys to itself) typing stays on X11.
bool types_through_compositor(const Offers& offers);

// Another client holds the compositor's input inhibitor (a screen locker): keys would reach it.
// While any window is active, none holds it (a locker's inhibitor leaves none active) and nothing
// is asked. Otherwise the inhibitor is asked for on a connection of its own, as a refused request
// ends the connection that made it, and given back at once when granted. False when there is no
// inhibitor to ask.
bool input_inhibited_elsewhere();

// An owned connection to the compositor of $WAYLAND_DISPLAY; null when none answers.
struct DisplayCloser {
    void operator()(wl_display* display) const;
};
using DisplayPtr = std::unique_ptr<wl_display, DisplayCloser>;
DisplayPtr connect_to_compositor();

}  // namespace vormel::platform::wayland
