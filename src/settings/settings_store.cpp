#include "settings/settings_store.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/files.h"
#include "common/log.h"
#include "settings/state_access.h"

namespace vormel::settings {
namespace {

using json = nlohmann::json;

[[noreturn]] void stop_poisoned() {
    log_line("settings mutex poisoned");
    std::abort();
}

Guarded<Settings>::Lock lock_or_stop(Guarded<Settings>& guarded) {
    auto held = guarded.lock();
    if (!held)
        stop_poisoned();
    return std::move(*held);
}

// Renames `path` to its name with `suffix` appended, replacing any file of that name; a failure
// leaves everything as it was and is not reported.
void move_aside(const std::filesystem::path& path, std::string_view suffix) {
    std::string target = path.native();
    target.append(suffix);
    std::rename(path.c_str(), target.c_str());
}

// The store's copy never asks for a Dock icon and always keeps the menu bar item.
void force_presence(Settings& settings) {
    settings.general.show_in_menu_bar = true;
    settings.general.show_in_dock = false;
}

// What is at the settings path.
struct FileRead {
    enum class Kind { kBytes, kMissing, kNotRegular, kUnreadable };
    Kind kind;
    std::string bytes;
};

// The settings file is small; anything far larger is not one of ours.
constexpr std::size_t kLargestFile = 16u << 20;

FileRead read_file(const std::filesystem::path& path) {
    auto bytes = files::read_file(path, kLargestFile);
    if (bytes)
        return {FileRead::Kind::kBytes, std::move(*bytes)};
    if (bytes.error().value() == ENOENT)
        return {FileRead::Kind::kMissing, {}};
    if (bytes.error().value() == EISDIR || bytes.error().value() == EINVAL)
        return {FileRead::Kind::kNotRegular, {}};
    return {FileRead::Kind::kUnreadable, {}};
}

// A document from a newer layout: a non-negative integer schemaVersion above 1, however large.
bool from_newer_layout(const json& value) {
    if (!value.is_object())
        return false;
    auto version = value.find("schemaVersion");
    if (version == value.end())
        return false;
    if (version->is_number_unsigned())
        return version->get<std::uint64_t>() > 1;
    if (version->is_number_integer())
        return version->get<std::int64_t>() > 1;
    if (auto digits = big_integer_digits(*version))
        return !digits->starts_with('-');
    return false;
}

Settings load_current(const std::filesystem::path& path) {
    files::remove_stale_temporaries(path);
    auto file = read_file(path);
    switch (file.kind) {
        case FileRead::Kind::kMissing:
        case FileRead::Kind::kNotRegular:
            return Settings{};
        case FileRead::Kind::kUnreadable:
            // Kept aside like a damaged file: the first change must not write over it.
            move_aside(path, ".corrupt");
            return Settings{};
        case FileRead::Kind::kBytes:
            break;
    }
    auto parsed = parse_json_text(file.bytes);
    if (!parsed) {
        move_aside(path, ".corrupt");
        return Settings{};
    }
    if (from_newer_layout(*parsed)) {
        move_aside(path, ".bak");
        return Settings{};
    }
    auto document = read_settings(*parsed);
    if (!document) {
        move_aside(path, ".corrupt");
        return Settings{};
    }
    force_presence(*document);
    return std::move(*document);
}

}  // namespace

std::expected<std::filesystem::path, std::string> settings_path(
    const std::expected<std::filesystem::path, std::string>& config_dir) {
    if (!config_dir)
        return std::unexpected(fmt::format("resolve app_config_dir: {}", config_dir.error()));
    if (auto made = files::create_directories(*config_dir); !made)
        return std::unexpected(fmt::format("create config dir: {}", made.error().message()));
    return *config_dir / "settings.json";
}

SettingsState::SettingsState(std::filesystem::path path, Settings current)
    : path_(std::move(path)), current_(std::make_unique<Guarded<Settings>>(std::move(current))) {}

SettingsState SettingsState::load(std::filesystem::path path) {
    Settings current = load_current(path);
    return SettingsState(std::move(path), std::move(current));
}

Settings SettingsState::snapshot() const {
    auto held = lock_or_stop(*current_);
    return *held;
}

void merge(nlohmann::json& target, const nlohmann::json& patch) {
    if (!patch.is_object()) {
        target = patch;
        return;
    }
    if (!target.is_object())
        target = json::object();
    for (const auto& [key, value] : patch.items()) {
        if (value.is_null()) {
            target.erase(key);
        } else {
            merge(target[key], value);
        }
    }
}

void emit_settings_changed(const SideEffects& effects, const Settings& settings,
                           std::string_view origin) {
    if (!effects.emit)
        return;
    try {
        effects.emit("settings-changed",
                     to_compact_text(SettingsChanged{settings, std::string(origin)}));
    } catch (...) {
        // The change is on disk and current; a window that missed the event reads it later.
    }
}

std::expected<Settings, std::string> update_settings(SettingsState& state, std::string_view origin,
                                                     const nlohmann::json& patch,
                                                     const SideEffects& effects) {
    Settings next;
    bool autostart_changed = false;
    bool overlay_changed = false;
    bool appearance_changed = false;
    {
        auto held = lock_or_stop(SettingsStateAccess::guarded(state));
        // The current document is within the nesting limit, so the merged tree is iff the patch is.
        if (exceeds_nesting(patch)) {
            return std::unexpected(
                fmt::format("apply settings patch: nesting deeper than {} levels", kMaxNesting));
        }
        json tree = to_json_value(*held);
        merge(tree, patch);
        auto read = read_settings(tree);
        if (!read)
            return std::unexpected(fmt::format("apply settings patch: {}", read.error()));
        next = std::move(*read);
        force_presence(next);
        auto bytes = to_pretty_text(next);
        if (!bytes)
            return std::unexpected(fmt::format("encode settings: {}", bytes.error()));
        // Written under the lock: no reader sees a document that is not on disk, and two
        // updates never interleave.
        if (auto written = files::atomic_write(state.path(), *bytes, files::Durability::kDurable);
            !written) {
            return std::unexpected(fmt::format("write settings: {}", written.error().message()));
        }
        autostart_changed = held->general.launch_at_login != next.general.launch_at_login;
        overlay_changed = held->general.show_status_overlay != next.general.show_status_overlay;
        appearance_changed = held->general.appearance != next.general.appearance;
        *held = next;
    }
    if (autostart_changed && effects.reconcile_autostart) {
        effects.reconcile_autostart(next.general.launch_at_login);
    }
    if (overlay_changed && effects.reconcile_status_hud)
        effects.reconcile_status_hud();
    if (appearance_changed && effects.apply_appearance)
        effects.apply_appearance(next.general.appearance);
    emit_settings_changed(effects, next, origin);
    return next;
}

}  // namespace vormel::settings
