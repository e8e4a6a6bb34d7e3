// The dictation engine's door: its registered state, the phase byte, and starting and stopping a
// dictation. The shell reads only the phase byte; everything else stays inside the engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "engine/phase.h"
#include "framework/app.h"
#include "framework/json.h"
#include "platform/audio/audio_input.h"
#include "platform/keyboard/keyboard.h"
#include "platform/permissions/permissions.h"

namespace vormel::engine {

namespace pipeline {
class RecognizerFactory;
}

// The system services a dictation uses; the setup hook passes the Linux ones, tests fakes.
struct EngineServices {
    std::shared_ptr<platform::audio::Host> audio;
    std::shared_ptr<platform::permissions::Permissions> permissions;
    std::shared_ptr<platform::keyboard::Keyboard> keyboard;
    // Null: sherpa-onnx recognizers, their files proven by the probe helper beside the program.
    std::shared_ptr<pipeline::RecognizerFactory> recognizers = {};
};

struct EngineSlots;  // the recognizer and session slots, inside the engine

// The registered engine object.
class EngineState {
  public:
    explicit EngineState(EngineServices services);
    ~EngineState();
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    // Shared with each running dictation.
    const std::shared_ptr<PhaseByte> phase = std::make_shared<PhaseByte>();

    const EngineServices& services() const { return services_; }
    EngineSlots& slots() const { return *slots_; }

  private:
    EngineServices services_;
    std::unique_ptr<EngineSlots> slots_;
};

// The reply of the engine_status command.
struct EngineStatus {
    bool model_ready = false;
    bool recognizer_loaded = false;
    bool recording = false;
    // {"modelReady", "recognizerLoaded", "recording"} in that order.
    framework::Json to_json() const;
    bool operator==(const EngineStatus&) const = default;
};

// Never waits: a recognizer that is being built or used, or a poisoned slot, counts as loaded.
EngineStatus engine_status(const EngineState& state);

// The phase of the registered EngineState (a programming error when none is registered).
EnginePhase engine_phase(const framework::App& app);

// Starts a dictation; blocks until the capture has started. The error is the text the caller
// shows ("busy", "already-recording", an EngineError's message, ...).
std::expected<void, std::string> start_dictation(const framework::App& app, EngineState& state);
// Stops the running dictation and finishes its last segment; blocks until both of its threads
// have ended (call it from a runtime task, never the main thread). A start still opening the
// microphone is waited for, and the dictation it brings up is the one stopped.
std::expected<void, std::string> stop_dictation(const framework::App& app, EngineState& state);
// Starts when idle and no start is under way, otherwise hands the stop to a runtime task and
// returns at once.
std::expected<void, std::string> toggle_dictation(const framework::App& app);
// Spawns a task that stops the running dictation, or the one a start is bringing up, and
// discards the result.
void toggle_dictation_stop_task(const framework::App& app);
// The same for a toggle and a start: for callers that must not wait for the sound server (the
// shortcut and the desktop's actions, on the main thread). Failures reach the user through the
// engine's own reports.
void toggle_dictation_task(const framework::App& app);
void start_dictation_task(const framework::App& app);

}  // namespace vormel::engine
