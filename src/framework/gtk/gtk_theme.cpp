// The windows' native parts in the theme of their pages. GTK 3 has one dark switch for the whole
// program: the theme's dark variant then draws every frame, title bar and button.
#include "framework/gtk/gtk_internal.h"

namespace vormel::framework::gtk {

namespace {
constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";
}  // namespace

std::expected<void, std::string> apply_theme(std::optional<Theme> theme) {
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr)
        return std::unexpected(std::string("no GTK settings: the display is not open"));
    if (!theme) {
        // Back to what the desktop says (its XSETTINGS, or the theme's default).
        gtk_settings_reset_property(settings, kPreferDark);
        return {};
    }
    g_object_set(settings, kPreferDark, *theme == Theme::Dark ? TRUE : FALSE, nullptr);
    return {};
}

}  // namespace vormel::framework::gtk
