#include "settings/settings_window.h"

#include <fmt/format.h>

#include "common/log.h"

namespace vormel::settings {

namespace {

// The posted request: runs on the main thread; nothing escapes it.
void open_settings_window_on_main_thread(const framework::App& app,
                                         std::optional<SettingsTab> tab) {
    try {
        if (auto opened = open_settings_window_now(app, tab); !opened)
            vormel::log("settings window: failed to open: {}", opened.error());
    } catch (...) {
        vormel::log("settings window: panic while opening: {}",
                    panic_payload_message(std::current_exception()));
    }
}

}  // namespace

std::string_view tab_id(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::Permissions:
            return "permissions";
    }
    return "permissions";
}

framework::WindowOptions settings_window_options(std::optional<SettingsTab> tab) {
    framework::WindowOptions options;
    options.label = kSettingsLabel;
    // A page still loading may miss the select-tab event; the query carries the tab instead.
    options.page = tab ? fmt::format("index.html?settingsTab={}", tab_id(*tab)) : "index.html";
    options.title = "Vormel Settings";
    options.inner_size = {720, 660};
    options.resizable = false;
    options.hidden_title = true;
    options.overlay_title_bar = true;
    // Opened now and then, hidden the rest of the day: it keeps no page while hidden. The page
    // built again takes the requested tab from its query and otherwise returns to the tab it
    // showed.
    options.release_page_when_hidden = true;
    return options;
}

std::expected<void, std::string> schedule_open_settings_window(framework::App app,
                                                               std::optional<SettingsTab> tab) {
    auto posted =
        app.run_on_main_thread([app, tab] { open_settings_window_on_main_thread(app, tab); });
    if (!posted)
        return std::unexpected(fmt::format("schedule on main thread: {}", posted.error()));
    return {};
}

std::expected<void, std::string> open_settings_window_now(const framework::App& app,
                                                          std::optional<SettingsTab> tab) {
    if (auto existing = app.get_window(std::string(kSettingsLabel))) {
        // A page built again, having let its page go while hidden, may miss the event as a new
        // one does; it takes the tab from its query instead.
        show_settings_window(*existing, settings_window_options(tab).page);
        emit_settings_tab(app, tab);
        return {};
    }
    auto built = app.create_window(settings_window_options(tab));
    if (!built)
        return std::unexpected(fmt::format("build settings window: {}", built.error()));
    show_settings_window(*built, settings_window_options(tab).page);
    emit_settings_tab(app, tab);
    return {};
}

void show_settings_window(const framework::Window& window, std::string page) {
    if (auto shown = window.show_page(std::move(page)); !shown)
        vormel::log("settings window: show failed: {}", shown.error());
    if (auto restored = window.unminimize(); !restored)
        vormel::log("settings window: unminimize failed: {}", restored.error());
    if (auto focused = window.set_focus(); !focused)
        vormel::log("settings window: focus failed: {}", focused.error());
}

void emit_settings_tab(const framework::App& app, std::optional<SettingsTab> tab) {
    if (!tab)
        return;
    if (auto sent = app.emit(std::string(kSelectTabEvent), std::string(tab_id(*tab))); !sent)
        vormel::log("settings window: select-tab event failed: {}", sent.error());
}

void apply_appearance(const framework::App& app, std::string_view appearance) {
    std::optional<framework::Theme> theme;
    if (appearance == "dark")
        theme = framework::Theme::Dark;
    else if (appearance == "light")
        theme = framework::Theme::Light;
    if (auto applied = app.set_theme(theme); !applied)
        vormel::log("settings window: window frames keep their theme: {}", applied.error());
}

std::string panic_payload_message(const std::exception_ptr& payload) {
    try {
        if (payload)
            std::rethrow_exception(payload);
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text != nullptr ? std::string(text) : std::string("non-string panic payload");
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "non-string panic payload";
}

}  // namespace vormel::settings
