#include <fmt/format.h>

#include "common/log.h"
#include "engine/engine.h"
#include "engine/reports/reports.h"
#include "engine/session/session.h"
#include "platform/audio/audio_input.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"
#include "shell_calls/shell_calls.h"

namespace vormel::engine {

namespace {

constexpr std::string_view kPoisoned = "engine session state poisoned";
constexpr std::string_view kNotRecording = "not-recording";

// Returns the phase to idle when the start or stop that armed it ends, unless it completed or
// already returned the phase itself.
class PhaseGuard {
  public:
    enum class Owner { Start, Stop };
    PhaseGuard(std::shared_ptr<PhaseByte> phase, Owner owner)
        : phase_(std::move(phase)), owner_(owner) {}
    PhaseGuard(const PhaseGuard&) = delete;
    PhaseGuard& operator=(const PhaseGuard&) = delete;
    ~PhaseGuard() {
        if (!done_)
            to_idle();
    }
    void complete() { done_ = true; }
    // Idle now, and not again later: a start may already have moved it on by then.
    void to_idle_now() {
        to_idle();
        done_ = true;
    }

  private:
    void to_idle() {
        if (owner_ == Owner::Stop) {
            phase_->reset();
            return;
        }
        // A stop that moved the phase to transcribing meanwhile owns it and ends it itself; idle
        // now would let another start in while that stop still runs.
        for (;;) {
            const EnginePhase seen = phase_->load();
            if (seen == EnginePhase::Idle || seen == EnginePhase::Transcribing)
                return;
            if (phase_->move(seen, EnginePhase::Idle))
                return;
        }
    }

    std::shared_ptr<PhaseByte> phase_;
    Owner owner_;
    bool done_ = false;
};

std::expected<void, std::string> refuse(const framework::App& app, const EngineError& error) {
    emit_error(app, error);
    return std::unexpected(error.detail());
}

void take_session(std::optional<StreamingSession>& from, std::optional<StreamingSession>& to) {
    if (from) {
        to.emplace(std::move(*from));
        from.reset();
    }
}

// What the stop job hands back: the session's result, or why the job itself failed.
using StopOutcome = std::expected<SessionResult, std::string>;

StopOutcome run_stop_job(StreamingSession session) {
    auto [job_sender, receiver] = runtime::oneshot<StopOutcome>();
    runtime::spawn_blocking(
        [sender = std::make_shared<runtime::Sender<StopOutcome>>(std::move(job_sender)),
         session = std::make_shared<std::optional<StreamingSession>>(std::move(session))] {
            try {
                sender->send(std::move(**session).stop());
            } catch (const std::exception& e) {
                sender->send(std::unexpected(fmt::format("the stop job panicked: {}", e.what())));
            } catch (...) {
                sender->send(std::unexpected(std::string("the stop job panicked")));
            }
        });
    auto outcome = receiver.wait();
    if (!outcome)
        return std::unexpected(std::string("the stop job was cancelled"));
    return std::move(*outcome);
}

}  // namespace

EnginePhase engine_phase(const framework::App& app) {
    return app.state<EngineState>()->phase->load();
}

namespace {

// The start itself; `in_flight_elsewhere` is set when it was refused because another start
// had not finished yet.
std::expected<void, std::string> start(const framework::App& app, EngineState& state,
                                       bool& in_flight_elsewhere) {
    EngineSlots& slots = state.slots();
    // Taken before the checks: asking the sound server may take seconds, and a stop or toggle
    // meanwhile must find this start. Held by another start: that one is under way.
    std::unique_lock in_flight(slots.start_in_flight, std::try_to_lock);
    if (!in_flight.owns_lock()) {
        in_flight_elsewhere = true;
        return std::unexpected(std::string("busy"));
    }
    slots.stop_requested.store(false);
    slots.start_pending.store(true);
    // Cleared before the lock is let go, so a stop that saw it pending finds the start done.
    struct Pending {
        std::atomic<bool>& flag;
        ~Pending() { flag.store(false); }
    } pending{slots.start_pending};

    const EngineServices& services = state.services();
    // The checks come before the phase: they report even while a dictation runs.
    const int microphone = services.permissions->microphone_authorization();
    // A server that is there but hung is not a refused permission; the user reads what a
    // capture would have said.
    if (microphone == platform::permissions::kMicrophoneNoAnswer)
        return refuse(app, EngineError::capture_failed("no default input device: " +
                                                       std::string(platform::audio::kNoAnswer)));
    if (microphone != platform::permissions::kMicrophoneAuthorized)
        return refuse(app, EngineError::mic_permission());
    if (!pipeline::default_model())
        return refuse(app, EngineError::model_missing());
    if (!services.permissions->accessibility_trusted())
        return refuse(app, EngineError::ax_permission());
    // Keys typed now would go to whoever holds the keyboard: a password prompt, a screen locker.
    if (services.permissions->secure_input_enabled())
        return refuse(app, EngineError::secure_input());

    if (!state.phase->move(EnginePhase::Idle, EnginePhase::Recording))
        return std::unexpected(std::string("busy"));
    PhaseGuard guard(state.phase, PhaseGuard::Owner::Start);

    std::optional<StreamingSession> stale;
    {
        auto slot = slots.session.lock();
        if (!slot)
            return std::unexpected(std::string(kPoisoned));
        take_session(**slot, stale);
    }
    if (stale) {
        log_line("engine: discarded stale streaming session before new start");
        stale.reset();
    }

    auto text = app.state<settings::SettingsState>()->snapshot().text;
    auto session = StreamingSession::start(app, slots.recognizer, state.phase, std::move(text),
                                           services, slots.start_thread);
    if (!session)
        return refuse(app, session.error());

    std::optional<StreamingSession> fresh(std::move(*session));
    std::string_view refusal;
    {
        auto slot = slots.session.lock();
        if (!slot) {
            refusal = kPoisoned;
        } else if (**slot) {
            refusal = "already-recording";
        } else {
            (*slot)->emplace(std::move(*fresh));
            // Reported under the lock, so no stop can report "transcribing" before it. A stop
            // that came while this start ran waits for this session and ends it with its own
            // reports; it never listened, so it is not announced.
            if (state.phase->dictating() && !slots.stop_requested.load())
                emit_phase(app, "recording");
            guard.complete();
            return {};
        }
    }
    fresh.reset();
    return std::unexpected(std::string(refusal));
}

}  // namespace

std::expected<void, std::string> start_dictation(const framework::App& app, EngineState& state) {
    bool in_flight_elsewhere = false;
    return start(app, state, in_flight_elsewhere);
}

std::expected<void, std::string> stop_dictation(const framework::App& app, EngineState& state) {
    auto& shell = shell_calls::shell_of(app);
    PhaseByte& phase = *state.phase;
    for (;;) {
        const EnginePhase seen = phase.load();
        if (seen == EnginePhase::Recording || seen == EnginePhase::Processing) {
            if (phase.move(seen, EnginePhase::Transcribing))
                break;
            continue;
        }
        // A start still checking, before its move out of idle: what it brings up is what this
        // stop ends.
        if (seen == EnginePhase::Idle && state.slots().start_pending.load()) {
            state.slots().stop_requested.store(true);
            { const std::lock_guard start_done(state.slots().start_in_flight); }
            continue;
        }
        if (phase.load() == EnginePhase::Idle)
            shell.hide_hud(app);
        return std::unexpected(std::string(kNotRecording));
    }
    PhaseGuard guard(state.phase, PhaseGuard::Owner::Stop);
    // A start that is still opening the microphone puts its session in the slot, or fails,
    // before this stop looks.
    { const std::lock_guard start_done(state.slots().start_in_flight); }

    std::optional<StreamingSession> session;
    {
        auto slot = state.slots().session.lock();
        if (!slot)
            return std::unexpected(std::string(kPoisoned));
        take_session(**slot, session);
    }
    if (!session) {
        shell.hide_hud(app);
        return std::unexpected(std::string(kNotRecording));
    }
    emit_phase(app, "transcribing");

    StopOutcome outcome = run_stop_job(std::move(*session));
    session.reset();
    // Idle before the final report, so whoever reacts to it may start again at once.
    guard.to_idle_now();
    if (!outcome) {
        const std::string text = fmt::format("decode task failed: {}", outcome.error());
        emit_error_payload(app, "decode", text);
        return std::unexpected(text);
    }
    if (!*outcome) {
        const EngineError& error = outcome->error();
        emit_error(app, error);
        return std::unexpected(error.detail());
    }
    const segmenter::SessionSummary& summary = **outcome;
    if (summary.inserted >= 1)
        emit_phase(app, "done");
    else if (summary.last_segment_error)
        emit_error_payload(app, summary.last_segment_error->kind,
                           summary.last_segment_error->message);
    else
        emit_error(app, EngineError::no_speech());
    return {};
}

std::expected<void, std::string> toggle_dictation(const framework::App& app) {
    auto state = app.state<EngineState>();
    const EnginePhase phase = state->phase->load();
    if (phase == EnginePhase::Recording || phase == EnginePhase::Processing) {
        toggle_dictation_stop_task(app);
        return {};
    }
    if (phase == EnginePhase::Transcribing)
        return std::unexpected(std::string("dictation is transcribing"));
    // A start under way, still checking or opening the microphone: this toggle is its stop.
    if (state->slots().start_pending.load()) {
        toggle_dictation_stop_task(app);
        return {};
    }
    bool in_flight_elsewhere = false;
    auto started = start(app, *state, in_flight_elsewhere);
    if (!started && in_flight_elsewhere) {
        toggle_dictation_stop_task(app);
        return {};
    }
    return started;
}

void toggle_dictation_stop_task(const framework::App& app) {
    runtime::spawn([app] {
        auto state = app.state<EngineState>();
        (void)stop_dictation(app, *state);
    });
}

void toggle_dictation_task(const framework::App& app) {
    runtime::spawn([app] { (void)toggle_dictation(app); });
}

void start_dictation_task(const framework::App& app) {
    runtime::spawn([app] {
        auto state = app.state<EngineState>();
        (void)start_dictation(app, *state);
    });
}

}  // namespace vormel::engine
