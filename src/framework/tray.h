// The tray icon (status notifier) with its menu.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vormel::framework {

class App;
class TrayBackend;
struct Core;

// Straight (not premultiplied) RGBA, rows from the top, 4 bytes per pixel.
struct TrayImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const TrayImage&) const = default;
};

struct MenuItem {
    std::string id;  // reported to the menu-event handler on a click
    std::string text;
    bool enabled = true;
    std::optional<std::string> accelerator;  // shown beside the text; not a key binding
    bool operator==(const MenuItem&) const = default;
};

struct MenuSeparator {
    bool operator==(const MenuSeparator&) const = default;
};

using MenuEntry = std::variant<MenuItem, MenuSeparator>;

struct Menu {
    std::vector<MenuEntry> entries;  // top to bottom
    bool operator==(const Menu&) const = default;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;  // Click and DoubleClick only
    ButtonState state = ButtonState::Up;     // Click only
    bool operator==(const TrayIconEvent&) const = default;
};

struct TrayOptions {
    std::string id;  // unique among trays
    std::optional<TrayImage> icon;
    bool icon_is_template = false;     // a monochrome image the desktop may tint
    std::optional<std::string> title;  // text beside the icon, where the desktop shows one
    std::optional<std::string> tooltip;
    Menu menu;
    bool menu_on_left_click = true;
    // Both handlers run on the main thread.
    std::function<void(App, const std::string& item_id)> on_menu_event;
    std::function<void(App, const TrayIconEvent&)> on_tray_icon_event;
    // Main thread: a panel that shows the icon came (true) or went (false).
    std::function<void(App, bool shown)> on_shown_changed;
};

// A handle to a built tray icon; cheap to copy, usable from any thread. A call made off the main
// thread is carried out on the main thread and waits for it. Errors change nothing.
class TrayIcon {
  public:
    const std::string& id() const { return id_; }

    std::expected<void, std::string> set_icon(TrayImage image, bool is_template) const;
    std::expected<void, std::string> set_title(std::optional<std::string> title) const;
    std::expected<void, std::string> set_tooltip(std::optional<std::string> tooltip) const;
    // Replaces the whole menu; item ids must be unique.
    std::expected<void, std::string> set_menu(Menu menu) const;
    // Changes one item of the current menu; an unknown id is an error.
    std::expected<void, std::string> set_item_text(const std::string& item_id,
                                                   std::string text) const;
    std::expected<void, std::string> set_item_enabled(const std::string& item_id,
                                                      bool enabled) const;
    // Error when it is to be shown but no panel on this desktop shows tray icons.
    std::expected<void, std::string> set_visible(bool visible) const;

  private:
    friend struct Core;
    TrayIcon(std::weak_ptr<Core> core, std::string id)
        : core_(std::move(core)), id_(std::move(id)) {}
    std::weak_ptr<Core> core_;
    std::string id_;
};

}  // namespace vormel::framework
