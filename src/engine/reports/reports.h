// What the engine tells the rest of the system: "engine://state" and "engine://transcript" for the
// web UI, and the phase and error reports to the desktop shell. Nothing is read back.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/error.h"
#include "framework/app.h"
#include "framework/json.h"

namespace vormel::engine {

inline constexpr std::string_view kStateEvent = "engine://state";
inline constexpr std::string_view kTranscriptEvent = "engine://transcript";

// The payload of "engine://state": keys phase, kind, message in that order; an absent key is left
// out, never written as null.
struct StatePayload {
    std::string phase;
    std::optional<std::string> kind;
    std::optional<std::string> message;
    framework::Json to_json() const;
};

// The payload of "engine://transcript": the text exactly as typed, leading space included.
struct TranscriptPayload {
    std::string text;
    framework::Json to_json() const;
};

// Tells the shell the phase, emits it on "engine://state" and shows or hides the status HUD to
// match ("recording" listening, "processing"/"transcribing" transcribing, "done" hidden).
void emit_phase(const framework::App& app, std::string_view phase);
// emit_error_payload with the error's kind string and message.
void emit_error(const framework::App& app, const EngineError& error);
// Sets the shell's last error, forgets the listening start, refreshes the menu, reports "error"
// to the shell and the web UI (with kind and message), hides the HUD. Leaves the phase byte alone.
void emit_error_payload(const framework::App& app, std::string_view kind, std::string_view message);

// The events alone, for the segment pipeline, which reports to the shell in an order of its own.
void emit_state_event(const framework::App& app, const StatePayload& payload);
void emit_transcript(const framework::App& app, std::string_view text);

}  // namespace vormel::engine
