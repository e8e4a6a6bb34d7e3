#include "app/desktop_shell.h"

#include "app_shell/app_shell.h"
#include "status_hud/status_hud.h"

namespace vormel_lib {

namespace {

using vormel::framework::App;
using vormel::shell_calls::HudPhase;

class DesktopShell final : public vormel::shell_calls::Shell {
  public:
    // The tray shell's four calls.
    void on_engine_phase(const App& app, std::string_view phase) override {
        vormel::app_shell::on_engine_phase(app, phase);
    }
    void set_last_error(const App& app, std::optional<std::string> error) override {
        vormel::app_shell::set_last_error(app, std::move(error));
    }
    void refresh_menu(const App& app) override { vormel::app_shell::refresh_menu(app); }
    void clear_recording_started(const App& app) override {
        vormel::app_shell::clear_recording_started(app);
    }
    // The status HUD's two calls.
    void show_hud(const App& app, HudPhase phase) override { vormel::status_hud::show(app, phase); }
    void hide_hud(const App& app) override { vormel::status_hud::hide(app); }
};

}  // namespace

std::shared_ptr<vormel::shell_calls::Shell> desktop_shell() {
    return std::make_shared<DesktopShell>();
}

}  // namespace vormel_lib
