#include "app/desktop_shell.h"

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
    void show_hud(const App&, HudPhase) override {}
    void hide_hud(const App&) override {}
};

}  // namespace

std::shared_ptr<vormel::shell_calls::Shell> desktop_shell() {
    return std::make_shared<DesktopShell>();
}

}  // namespace vormel_lib
