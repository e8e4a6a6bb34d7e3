// What the dictation engine tells the desktop shell: six calls, nothing read back. The shell and
// the status HUD implement them; the setup hook registers that implementation before the engine
// state, and the engine reaches the shell through nothing else.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"

namespace vormel::shell_calls {

// The form of the status HUD; in JSON "listening" and "transcribing".
enum class HudPhase { Listening, Transcribing };

std::string_view to_string(HudPhase phase);

class Shell {
  public:
    virtual ~Shell() = default;
    // A phase report: "recording", "processing", "transcribing", "done" or "error".
    virtual void on_engine_phase(const framework::App& app, std::string_view phase) = 0;
    // Stores (or with none clears) the error the tray shows; does not refresh.
    virtual void set_last_error(const framework::App& app, std::optional<std::string> error) = 0;
    // Recomputes the tray's status line, toggle item, tooltip and look.
    virtual void refresh_menu(const framework::App& app) = 0;
    // Forgets when the running dictation started listening (the tray's "Listening" time).
    virtual void clear_recording_started(const framework::App& app) = 0;
    virtual void show_hud(const framework::App& app, HudPhase phase) = 0;
    virtual void hide_hud(const framework::App& app) = 0;
};

// The registered state that holds the shell the engine reports to.
struct ShellLink {
    std::shared_ptr<Shell> shell;
};

// The registered shell, or one that drops every report when none is registered (tests and tools
// that run the engine without a desktop).
Shell& shell_of(const framework::App& app);

}  // namespace vormel::shell_calls
