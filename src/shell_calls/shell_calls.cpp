#include "shell_calls/shell_calls.h"

namespace vormel::shell_calls {

namespace {

class NoShell final : public Shell {
  public:
    void on_engine_phase(const framework::App&, std::string_view) override {}
    void set_last_error(const framework::App&, std::optional<std::string>) override {}
    void refresh_menu(const framework::App&) override {}
    void clear_recording_started(const framework::App&) override {}
    void show_hud(const framework::App&, HudPhase) override {}
    void hide_hud(const framework::App&) override {}
};

}  // namespace

std::string_view to_string(HudPhase phase) {
    return phase == HudPhase::Listening ? "listening" : "transcribing";
}

Shell& shell_of(const framework::App& app) {
    static NoShell none;
    auto link = app.try_state<ShellLink>();
    if (!link || !link->shell)
        return none;
    return *link->shell;
}

}  // namespace vormel::shell_calls
