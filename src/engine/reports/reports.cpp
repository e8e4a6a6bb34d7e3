#include "engine/reports/reports.h"

#include "shell_calls/shell_calls.h"

namespace vormel::engine {

using shell_calls::HudPhase;
using shell_calls::shell_of;

framework::Json StatePayload::to_json() const {
    framework::Json out = framework::Json::object();
    out["phase"] = phase;
    if (kind)
        out["kind"] = *kind;
    if (message)
        out["message"] = *message;
    return out;
}

framework::Json TranscriptPayload::to_json() const {
    framework::Json out = framework::Json::object();
    out["text"] = text;
    return out;
}

void emit_state_event(const framework::App& app, const StatePayload& payload) {
    // Emitting fails only while the windows are torn down; the report is then moot.
    (void)app.emit(std::string(kStateEvent), payload.to_json());
}

void emit_transcript(const framework::App& app, std::string_view text) {
    (void)app.emit(std::string(kTranscriptEvent), TranscriptPayload{std::string(text)}.to_json());
}

void emit_phase(const framework::App& app, std::string_view phase) {
    auto& shell = shell_of(app);
    shell.on_engine_phase(app, phase);
    emit_state_event(app, {std::string(phase), std::nullopt, std::nullopt});
    if (phase == "recording")
        shell.show_hud(app, HudPhase::Listening);
    else if (phase == "processing" || phase == "transcribing")
        shell.show_hud(app, HudPhase::Transcribing);
    else if (phase == "done")
        shell.hide_hud(app);
}

void emit_error(const framework::App& app, const EngineError& error) {
    emit_error_payload(app, error.kind_str(), error.detail());
}

void emit_error_payload(const framework::App& app, std::string_view kind,
                        std::string_view message) {
    auto& shell = shell_of(app);
    shell.set_last_error(app, std::string(message));
    shell.clear_recording_started(app);
    shell.refresh_menu(app);
    shell.on_engine_phase(app, "error");
    emit_state_event(app, {"error", std::string(kind), std::string(message)});
    shell.hide_hud(app);
}

}  // namespace vormel::engine
