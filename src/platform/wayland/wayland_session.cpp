#include "platform/wayland/wayland_session.h"

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <wayland-client.h>

#include "foreign-toplevel.h"
#include "input-inhibitor.h"

namespace vormel::platform::wayland {

void DisplayCloser::operator()(wl_display* display) const {
    wl_display_disconnect(display);
}

bool wayland_session() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr && *name != '\0';
}

DisplayPtr connect_to_compositor() {
    // Only a session that names its compositor: libwayland would otherwise try "wayland-0",
    // which may be another session's.
    if (!wayland_session())
        return nullptr;
    return DisplayPtr(wl_display_connect(nullptr));
}

namespace {

struct Announced {
    Offers offers;
    wl_registry* registry = nullptr;
    zwlr_input_inhibit_manager_v1* inhibitor = nullptr;
    zwlr_foreign_toplevel_manager_v1* toplevels = nullptr;
    bool bind_inhibitor = false;
    std::vector<zwlr_foreign_toplevel_handle_v1*> handles;
    bool any_activated = false;
};

void on_toplevel_text(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
void on_toplevel_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_toplevel_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
    const auto* state = static_cast<const std::uint32_t*>(states->data);
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i)
        if (state[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED)
            static_cast<Announced*>(data)->any_activated = true;
}
void on_toplevel_done(void*, zwlr_foreign_toplevel_handle_v1*) {}
void on_toplevel_closed(void*, zwlr_foreign_toplevel_handle_v1*) {}
void on_toplevel_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {
}

constexpr zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{
    on_toplevel_text,  on_toplevel_text, on_toplevel_output, on_toplevel_output,
    on_toplevel_state, on_toplevel_done, on_toplevel_closed, on_toplevel_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*,
                 zwlr_foreign_toplevel_handle_v1* handle) {
    auto& announced = *static_cast<Announced*>(data);
    announced.handles.push_back(handle);
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, &announced);
}
void on_toplevels_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}

constexpr zwlr_foreign_toplevel_manager_v1_listener kToplevelsListener{on_toplevel,
                                                                       on_toplevels_finished};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto& announced = *static_cast<Announced*>(data);
    const std::string_view named(interface);
    if (named == wl_seat_interface.name)
        announced.offers.seat = true;
    else if (named == "zwp_virtual_keyboard_manager_v1")
        announced.offers.virtual_keyboard = true;
    else if (named == "zwlr_layer_shell_v1")
        announced.offers.layer_shell = true;
    else if (named == zwlr_foreign_toplevel_manager_v1_interface.name && announced.bind_inhibitor &&
             announced.toplevels == nullptr) {
        announced.toplevels = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, 1));
        zwlr_foreign_toplevel_manager_v1_add_listener(announced.toplevels, &kToplevelsListener,
                                                      &announced);
    } else if (named == zwlr_input_inhibit_manager_v1_interface.name) {
        announced.offers.input_inhibitor = true;
        if (announced.bind_inhibitor && announced.inhibitor == nullptr)
            announced.inhibitor = static_cast<zwlr_input_inhibit_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_input_inhibit_manager_v1_interface, 1));
    }
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

// The globals, with the inhibitor manager bound when asked; false when the compositor did not
// answer.
bool read_globals(wl_display* display, Announced& announced) {
    announced.registry = wl_display_get_registry(display);
    wl_registry_add_listener(announced.registry, &kRegistryListener, &announced);
    return wl_display_roundtrip(display) >= 0;
}

void release(Announced& announced) {
    for (auto* handle : announced.handles)
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    if (announced.toplevels != nullptr)
        zwlr_foreign_toplevel_manager_v1_destroy(announced.toplevels);
    if (announced.inhibitor != nullptr)
        zwlr_input_inhibit_manager_v1_destroy(announced.inhibitor);
    if (announced.registry != nullptr)
        wl_registry_destroy(announced.registry);
}

}  // namespace

std::optional<Offers> compositor_offers() {
    auto display = connect_to_compositor();
    if (!display)
        return std::nullopt;
    Announced announced;
    const bool answered = read_globals(display.get(), announced);
    release(announced);
    if (!answered)
        return std::nullopt;
    return announced.offers;
}

bool types_through_compositor(const Offers& offers) {
    return offers.seat && offers.virtual_keyboard;
}

bool input_inhibited_elsewhere() {
    auto display = connect_to_compositor();
    if (!display)
        return false;
    Announced announced;
    announced.bind_inhibitor = true;
    // A second round trip brings the state of every window the first one announced.
    if (!read_globals(display.get(), announced) || wl_display_roundtrip(display.get()) < 0 ||
        announced.inhibitor == nullptr) {
        release(announced);
        return false;
    }
    // Taking the inhibitor, even for a moment, takes the focus from the focused window for good
    // (sway). A locker that holds it leaves no window active, so one active window says that
    // none does, and the inhibitor is asked only when no window is active.
    if (announced.any_activated) {
        release(announced);
        return false;
    }
    zwlr_input_inhibitor_v1* ours =
        zwlr_input_inhibit_manager_v1_get_inhibitor(announced.inhibitor);
    bool held = false;
    if (wl_display_roundtrip(display.get()) < 0) {
        // The compositor refuses a second inhibitor with a protocol error on the manager.
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display.get(), &interface, &id);
        held = interface == &zwlr_input_inhibit_manager_v1_interface &&
               code == ZWLR_INPUT_INHIBIT_MANAGER_V1_ERROR_ALREADY_INHIBITED;
    }
    // Ours, when it was granted: given back before anything is typed.
    zwlr_input_inhibitor_v1_destroy(ours);
    if (!held)
        wl_display_roundtrip(display.get());
    release(announced);
    return held;
}

}  // namespace vormel::platform::wayland
