#include "app_context/capabilities.h"

#include <array>
#include <memory>

namespace vormel::app_context {

namespace {

constexpr std::string_view kMain = "main";
constexpr std::string_view kSettings = "settings";
constexpr std::string_view kStatusHud = "status-hud";

// Granted to every window of the application.
constexpr std::array<std::string_view, 89> kEveryWindow = {
    // app
    "plugin:app|bundle_type", "plugin:app|framework_version", "plugin:app|identifier",
    "plugin:app|name", "plugin:app|register_listener", "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows", "plugin:app|version",
    // image
    "plugin:image|from_bytes", "plugin:image|from_path", "plugin:image|new", "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append", "plugin:menu|create_default", "plugin:menu|get", "plugin:menu|insert",
    "plugin:menu|is_checked", "plugin:menu|is_enabled", "plugin:menu|items", "plugin:menu|new",
    "plugin:menu|popup", "plugin:menu|prepend", "plugin:menu|remove", "plugin:menu|remove_at",
    "plugin:menu|set_accelerator", "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp", "plugin:menu|set_checked",
    "plugin:menu|set_enabled", "plugin:menu|set_icon", "plugin:menu|set_text", "plugin:menu|text",
    // path
    "plugin:path|basename", "plugin:path|dirname", "plugin:path|extname", "plugin:path|is_absolute",
    "plugin:path|join", "plugin:path|normalize", "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id", "plugin:tray|new", "plugin:tray|remove_by_id", "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template", "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu", "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path", "plugin:tray|set_title", "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews", "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position", "plugin:webview|webview_size",
    // window: every read-only key and start_dragging; close is granted below
    "plugin:window|activity_name", "plugin:window|available_monitors",
    "plugin:window|current_monitor", "plugin:window|cursor_position",
    "plugin:window|get_all_windows", "plugin:window|inner_position", "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize", "plugin:window|is_always_on_top",
    "plugin:window|is_closable", "plugin:window|is_decorated", "plugin:window|is_enabled",
    "plugin:window|is_focused", "plugin:window|is_fullscreen", "plugin:window|is_maximizable",
    "plugin:window|is_maximized", "plugin:window|is_minimizable", "plugin:window|is_minimized",
    "plugin:window|is_resizable", "plugin:window|is_visible", "plugin:window|monitor_from_point",
    "plugin:window|outer_position", "plugin:window|outer_size", "plugin:window|primary_monitor",
    "plugin:window|scale_factor", "plugin:window|scene_identifier", "plugin:window|start_dragging",
    "plugin:window|theme", "plugin:window|title"};

constexpr std::array<std::string_view, 4> kEventKeys = {
    "plugin:event|emit", "plugin:event|emit_to", "plugin:event|listen", "plugin:event|unlisten"};

Grant grant(std::string_view window, std::optional<int> scope = std::nullopt) {
    return Grant{std::string(window), {}, ExecutionContext::Local, scope};
}

// The plugin a key belongs to: "opener" in "plugin:opener|open_url".
std::string_view plugin_of(std::string_view key) {
    constexpr std::string_view prefix = "plugin:";
    if (!key.starts_with(prefix))
        return {};
    key.remove_prefix(prefix.size());
    return key.substr(0, key.find('|'));
}

void append(std::vector<ScopeEntry>& to, const std::vector<ScopeEntry>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

CapabilityTable capability_table() {
    CapabilityTable table;
    for (auto key : kEveryWindow) {
        table.allowed[std::string(key)] = {grant(kMain), grant(kSettings), grant(kStatusHud)};
    }
    // The settings and status-hud grants of the event keys come twice; the duplicates change
    // nothing.
    for (auto key : kEventKeys) {
        table.allowed[std::string(key)] = {grant(kMain), grant(kSettings), grant(kSettings),
                                           grant(kStatusHud), grant(kStatusHud)};
    }
    // No system settings pane is opened from the pages: this desktop has none to show.
    table.allowed["plugin:opener|open_url"] = {grant(kMain), grant(kSettings)};
    table.allowed["plugin:opener|reveal_item_in_dir"] = {grant(kMain), grant(kSettings)};
    table.allowed["plugin:window|close"] = {grant(kMain), grant(kSettings)};

    Scope opener;
    for (int twice = 0; twice < 2; ++twice) {
        for (auto url : {"mailto:*", "tel:*", "http://*", "https://*"})
            opener.allow.push_back(ScopeEntry{url});
    }
    table.global_scopes["opener"] = opener;
    return table;
}

std::optional<Access> check_access(const CapabilityTable& table, std::string_view window_label,
                                   std::string_view command_key) {
    auto found = table.allowed.find(command_key);
    if (found == table.allowed.end())
        return std::nullopt;
    Access access;
    bool matched = false;
    for (const auto& g : found->second) {
        if (g.context != ExecutionContext::Local || !glob_match(g.window, window_label))
            continue;
        matched = true;
        if (!g.scope)
            continue;
        if (auto scope = table.command_scopes.find(*g.scope); scope != table.command_scopes.end()) {
            append(access.allow, scope->second.allow);
            append(access.deny, scope->second.deny);
        }
    }
    if (!matched)
        return std::nullopt;
    if (auto global = table.global_scopes.find(plugin_of(command_key));
        global != table.global_scopes.end()) {
        append(access.allow, global->second.allow);
        append(access.deny, global->second.deny);
    }
    return access;
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative match with one backtrack point: the last `*` seen.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool opener_allows(const Access& access, std::string_view url,
                   std::optional<std::string_view> with) {
    auto matches = [&](const ScopeEntry& entry) { return !with && glob_match(entry.url, url); };
    for (const auto& entry : access.deny) {
        if (matches(entry))
            return false;
    }
    for (const auto& entry : access.allow) {
        if (matches(entry))
            return true;
    }
    return false;
}

std::function<bool(std::string_view, std::string_view)> url_policy(CapabilityTable table) {
    auto shared = std::make_shared<const CapabilityTable>(std::move(table));
    return [shared](std::string_view window_label, std::string_view url) {
        auto access = check_access(*shared, window_label, "plugin:opener|open_url");
        return access && opener_allows(*access, url);
    };
}

}  // namespace vormel::app_context
