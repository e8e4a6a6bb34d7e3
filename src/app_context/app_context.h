// The fixed description of the application handed to the framework at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_context/capabilities.h"
#include "framework/app.h"
#include "framework/assets.h"

namespace vormel::app_context {

inline constexpr std::string_view kProductName = "Vormel";
inline constexpr std::string_view kMainBinaryName = "Vormel";
inline constexpr std::string_view kVersion = "0.1.6";
inline constexpr std::string_view kIdentifier = "com.quenstrallow.vormel";

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH" with decimal numbers without leading zeros; nullopt otherwise.
std::optional<SemanticVersion> parse_version(std::string_view text);

struct BundleInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

// A window the framework creates by itself: the framework's own window options, and beside them,
// kept as data, the options its windows have no counterpart for (traffic-light position, ...).
struct WindowDefinition : framework::WindowOptions {
    std::optional<LogicalPosition> traffic_light_position;
    bool create = true;
    bool center = false;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool drag_drop = true;
    bool fullscreen = false;
    bool maximized = false;
    bool always_on_bottom = false;
    bool content_protected = false;
    bool accept_first_mouse = false;
    bool incognito = false;
};

// Straight RGBA, rows from the top.
struct Icon {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct AppContext {
    std::string product_name;
    std::string main_binary_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;  // exactly the main window
    std::string frontend_dist;              // the web UI build, relative to the native sources
    std::vector<std::string> bundle_icons;  // packaging inputs only
    nlohmann::json plugins;                 // {"updater": {"pubkey": ...}}
    BundleInfo bundle_info;
    CapabilityTable capabilities;
    Icon default_window_icon;
    framework::AssetTable assets;
};

// The class of every window, as the desktop entry's StartupWMClass names it.
inline constexpr std::string_view kWindowClass = "Vormel";

// The main window "main".
WindowDefinition main_window_definition();

// The application's context, built from constants with `assets` moved in. No side effect.
AppContext build_app_context(framework::AssetTable assets);

// What the framework takes of `context`: identity, the windows to create at launch, the access
// check over the capability table and the asset table.
framework::Context framework_context(const AppContext& context);

// The application mark: a rounded square with a blue diagonal gradient and six white bars,
// `size` x `size` pixels.
Icon application_icon(std::uint32_t size);

}  // namespace vormel::app_context
