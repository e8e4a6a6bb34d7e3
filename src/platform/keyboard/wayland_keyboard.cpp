// Typing through the compositor's virtual keyboard: one keyboard on the seat for the life of the
// typist, with a keymap of the text's own characters, one key each.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <wayland-client.h>

#include "common/log.h"
#include "platform/keyboard/keyboard.h"
#include "platform/wayland/wayland_session.h"
#include "virtual-keyboard.h"

namespace vormel::platform::keyboard {

namespace {

namespace wl = vormel::platform::wayland;

// X11 programs (through Xwayland) see keycodes 8-255 only; a keymap holds this many characters
// from keycode kFirstKeycode on.
constexpr std::size_t kKeymapSlots = 200;
constexpr std::uint32_t kFirstKeycode = 9;
// The compositor hands every key on to the focused window at once, and a window that does not
// read for a while (busy drawing, swapping) has its connection cut once the compositor cannot
// hold more for it: about 50 of its writes, each of what one round of ours brought. So keys go
// out in batches, each only once the compositor has taken the last (it then writes the batch in
// one piece), and no faster than a window that stalls for two seconds can take them.
constexpr std::size_t kKeysPerTrip = 64;
constexpr double kKeysPerSecond = 500;

constexpr std::uint32_t kPressed = WL_KEYBOARD_KEY_STATE_PRESSED;
constexpr std::uint32_t kReleased = WL_KEYBOARD_KEY_STATE_RELEASED;

// The keysym that types `c`, 0 for a character no key stands for.
std::uint32_t keysym_for(char32_t c) {
    if (c == U'\n' || c == U'\r')
        return 0xff0d;  // Return
    if (c == U'\t')
        return 0xff09;  // Tab
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || (c >= 0xd800 && c < 0xe000) ||
        c > 0x10ffff)
        return 0;
    // Latin-1 keysyms are their code points; every other character has its Unicode keysym.
    if (c < 0x100)
        return static_cast<std::uint32_t>(c);
    return 0x01000000u + static_cast<std::uint32_t>(c);
}

std::string keymap_text(std::u32string_view characters) {
    std::string keycodes, symbols;
    for (std::size_t i = 0; i < characters.size(); ++i) {
        const auto code = kFirstKeycode + static_cast<std::uint32_t>(i);
        keycodes += fmt::format("<K{}> = {};\n", code, code);
        symbols += fmt::format("key <K{}> {{ [ 0x{:x} ] }};\n", code, keysym_for(characters[i]));
    }
    return fmt::format(
        "xkb_keymap {{\nxkb_keycodes \"vormel\" {{\nminimum = 8;\nmaximum = 255;\n{}}};\n"
        "xkb_types \"vormel\" {{ include \"complete\" }};\n"
        "xkb_compatibility \"vormel\" {{ include \"complete\" }};\n"
        "xkb_symbols \"vormel\" {{\n{}}};\n}};\n",
        keycodes, symbols);
}

struct Connection {
    wl::DisplayPtr display;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;

    ~Connection() {
        if (keyboard != nullptr)
            zwp_virtual_keyboard_v1_destroy(keyboard);
        if (manager != nullptr)
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        if (seat != nullptr)
            wl_seat_destroy(seat);
        if (registry != nullptr)
            wl_registry_destroy(registry);
        if (display)
            wl_display_flush(display.get());
    }
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto& connection = *static_cast<Connection*>(data);
    const std::string_view named(interface);
    if (named == wl_seat_interface.name && connection.seat == nullptr)
        connection.seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (named == zwp_virtual_keyboard_manager_v1_interface.name &&
             connection.manager == nullptr)
        connection.manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void on_global_remove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kRegistryListener{on_global, on_global_remove};

std::unique_ptr<Connection> open_connection() {
    auto connection = std::make_unique<Connection>();
    connection->display = wl::connect_to_compositor();
    if (!connection->display)
        return nullptr;
    wl_display* display = connection->display.get();
    connection->registry = wl_display_get_registry(display);
    wl_registry_add_listener(connection->registry, &kRegistryListener, connection.get());
    if (wl_display_roundtrip(display) < 0 || connection->seat == nullptr ||
        connection->manager == nullptr)
        return nullptr;
    connection->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(
        connection->manager, connection->seat);
    if (wl_display_roundtrip(display) < 0)
        return nullptr;
    return connection;
}

class WaylandKeyboard final : public Keyboard {
  public:
    explicit WaylandKeyboard(std::unique_ptr<Connection> connection)
        : connection_(std::move(connection)) {
        // A keymap from the start: the windows take the new keyboard in while nothing is typed.
        std::lock_guard lock(mutex_);
        set_keymap(U" ", U"");
        trip();
    }

    void post_unicode_chunk(std::u32string_view chunk, std::u32string_view following) override {
        std::lock_guard lock(mutex_);
        if (!connection_) {
            // The compositor went away and maybe came back: a new keyboard on its seat.
            connection_ = open_connection();
            if (!connection_)
                return;
            set_keymap(chunk, following);
        } else if (!std::ranges::all_of(chunk,
                                        [&](char32_t c) { return mapped(c) || !keysym_for(c); })) {
            set_keymap(chunk, following);
        }
        for (const char32_t c : chunk) {
            const auto slot = mapped_.find(c);
            if (slot == std::u32string::npos || keysym_for(c) == 0)
                continue;
            const auto key = kFirstKeycode + static_cast<std::uint32_t>(slot) - 8;
            zwp_virtual_keyboard_v1_key(connection_->keyboard, now(), key, kPressed);
            zwp_virtual_keyboard_v1_key(connection_->keyboard, now(), key, kReleased);
            if (++in_flight_ >= kKeysPerTrip && !trip())
                return;
        }
        // The batch goes on with the next chunk; the last one is seen through.
        if (following.empty())
            trip();
        else if (wl_display_flush(connection_->display.get()) < 0)
            drop_connection();
    }

  private:
    bool mapped(char32_t c) const { return mapped_.find(c) != std::u32string::npos; }

    static std::uint32_t now() {
        using namespace std::chrono;
        return static_cast<std::uint32_t>(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }

    // The characters of `chunk` first, then those of the text that follows while slots are
    // left, so that one keymap serves as much of the text as it can.
    void set_keymap(std::u32string_view chunk, std::u32string_view following) {
        std::u32string characters;
        for (const std::u32string_view part : {chunk, following})
            for (const char32_t c : part)
                if (characters.size() < kKeymapSlots && keysym_for(c) != 0 &&
                    characters.find(c) == std::u32string::npos)
                    characters.push_back(c);
        const std::string text = keymap_text(characters);
        const int fd = memfd_create("vormel-keymap", MFD_CLOEXEC);
        if (fd < 0)
            return;
        // The size counts the terminating NUL, which readers of the keymap expect.
        const bool written =
            write(fd, text.c_str(), text.size() + 1) == static_cast<ssize_t>(text.size() + 1);
        if (written) {
            zwp_virtual_keyboard_v1_keymap(connection_->keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1,
                                           fd, static_cast<std::uint32_t>(text.size() + 1));
            mapped_ = std::move(characters);
        }
        close(fd);
    }

    // Waits until the compositor has handled everything sent, and keeps the pace; false (and
    // the connection dropped) when the compositor is gone.
    bool trip() {
        const std::size_t sent = in_flight_;
        in_flight_ = 0;
        if (wl_display_roundtrip(connection_->display.get()) < 0) {
            drop_connection();
            return false;
        }
        const auto due =
            trip_started_ +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(static_cast<double>(sent) / kKeysPerSecond));
        if (const auto at = std::chrono::steady_clock::now(); at < due)
            std::this_thread::sleep_for(due - at);
        trip_started_ = std::chrono::steady_clock::now();
        return true;
    }

    void drop_connection() {
        vormel::log("keyboard: the Wayland compositor closed the connection; typing stops");
        connection_.reset();
        mapped_.clear();
        in_flight_ = 0;
    }

    std::mutex mutex_;
    std::unique_ptr<Connection> connection_;
    std::u32string mapped_;  // the character of each keycode from kFirstKeycode on
    std::size_t in_flight_ = 0;
    // When the keys of the batch now in flight began to go out.
    std::chrono::steady_clock::time_point trip_started_{};
};

}  // namespace

std::shared_ptr<Keyboard> wayland_keyboard() {
    auto connection = open_connection();
    if (!connection)
        return nullptr;
    return std::make_shared<WaylandKeyboard>(std::move(connection));
}

std::shared_ptr<Keyboard> session_keyboard() {
    if (const auto offers = wl::compositor_offers();
        offers && wl::types_through_compositor(*offers))
        if (auto keyboard = wayland_keyboard())
            return keyboard;
    return linux_keyboard();
}

}  // namespace vormel::platform::keyboard
