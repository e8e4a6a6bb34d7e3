#include "app_context/app_context.h"

#include <charconv>
#include <cstdlib>
#include <memory>

#include "common/log.h"

#ifndef VORMEL_UPDATER_PUBKEY
#define VORMEL_UPDATER_PUBKEY ""
#endif

namespace vormel::app_context {

namespace {

// A literal of the build that does not parse is a programming error.
template <class T>
T must(std::optional<T> value, std::string_view what) {
    if (!value) {
        vormel::log("app context: {} does not parse", what);
        std::abort();
    }
    return std::move(*value);
}

}  // namespace

std::optional<SemanticVersion> parse_version(std::string_view text) {
    SemanticVersion version;
    std::uint64_t* parts[] = {&version.major, &version.minor, &version.patch};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < 3; ++i) {
        if (i > 0) {
            if (at == end || *at != '.')
                return std::nullopt;
            ++at;
        }
        if (at == end || *at < '0' || *at > '9')
            return std::nullopt;
        if (*at == '0' && at + 1 != end && at[1] >= '0' && at[1] <= '9')
            return std::nullopt;  // leading zero
        auto [next, error] = std::from_chars(at, end, *parts[i]);
        if (error != std::errc())
            return std::nullopt;
        at = next;
    }
    if (at != end)
        return std::nullopt;
    return version;
}

WindowDefinition main_window_definition() {
    WindowDefinition main;
    main.label = "main";
    main.page = "index.html";
    main.inner_size = {760, 600};
    main.title = "Vormel";  // what the task list and Alt+Tab show; the title bar hides it
    main.hidden_title = true;
    main.overlay_title_bar = true;
    main.traffic_light_position = LogicalPosition{18, 20};
    main.resizable = false;
    main.create = true;
    main.visible = true;
    // Hidden into the tray for most of the day: it keeps no page meanwhile. The page built again
    // shows what the window showed.
    main.release_page_when_hidden = true;
    return main;
}

AppContext build_app_context(framework::AssetTable assets) {
    AppContext context;
    context.product_name = kProductName;
    context.main_binary_name = kMainBinaryName;
    context.version = kVersion;
    context.identifier = kIdentifier;
    context.windows = {main_window_definition()};
    context.frontend_dist = "../dist";
    context.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.icns", "icons/icon.ico"};
    context.plugins = {{"updater", {{"pubkey", VORMEL_UPDATER_PUBKEY}}}};
    context.bundle_info = BundleInfo{
        .name = std::string(kProductName),
        .version = must(parse_version(kVersion), "the version"),
        .authors = "quenstrallow",
        .description = "vormel — on-device voice dictation for Linux",
        .package_name = "vormel",
    };
    context.capabilities = capability_table();
    context.default_window_icon = application_icon(32);
    context.assets = assets;
    return context;
}

framework::Context framework_context(const AppContext& context) {
    framework::Context out;
    out.product_name = context.product_name;
    out.version = context.version;
    out.bundle_identifier = context.identifier;
    out.window_class = std::string(kWindowClass);
    for (const std::uint32_t size : {32u, 64u, 128u}) {
        Icon icon = application_icon(size);
        out.window_icons.push_back({std::move(icon.rgba), icon.width, icon.height});
    }
    for (const auto& window : context.windows) {
        if (window.create)
            out.main_window = static_cast<const framework::WindowOptions&>(window);
    }
    auto table = std::make_shared<const CapabilityTable>(context.capabilities);
    out.access_check = [table](std::string_view label, std::string_view key) {
        return check_access(*table, label, key).has_value();
    };
    out.assets = context.assets;
    return out;
}

}  // namespace vormel::app_context
