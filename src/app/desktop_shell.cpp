#include "app/desktop_shell.h"

#include "status_hud/status_hud.h"

namespace vormel_lib {

namespace {

using vormel::framework::App;
using vormel::shell_calls::HudPhase;

class DesktopShell final : public vormel::shell_calls::Shell {
  public:
    // The tray shell's four calls.
    void on_engine_phase(const App&, std::string_view) override {}
    void set_last_error(const App&, std::optional<std::string>) override {}
    void refresh_menu(const App&) override {}
    void clear_recording_started(const App&) override {}
    // The status HUD's two calls.
    void show_hud(const App& app, HudPhase phase) override { vormel::status_hud::show(app, phase); }
    void hide_hud(const App& app) override { vormel::status_hud::hide(app); }
};

}  // namespace

std::shared_ptr<vormel::shell_calls::Shell> desktop_shell() {
    return std::make_shared<DesktopShell>();
}

}  // namespace vormel_lib
