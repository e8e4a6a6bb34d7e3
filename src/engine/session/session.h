// One running dictation: the microphone capture and the session thread that segments,
// recognises and types; and the engine's two slots, the cached recognizer and the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/guarded.h"
#include "engine/audio/capture.h"
#include "engine/engine.h"
#include "engine/error.h"
#include "engine/pipeline/pipeline.h"
#include "engine/segmenter/segmenter.h"
#include "framework/app.h"
#include "settings/document.h"

namespace vormel::engine {

using SessionResult = std::expected<segmenter::SessionSummary, EngineError>;
// Starts a thread running the given body; throws std::system_error when none can be created.
using ThreadStarter = std::function<std::thread(std::function<void()>)>;

class StreamingSession {
  public:
    // Starts the capture on `services.audio`, then the session thread. Every failure leaves
    // nothing running.
    static std::expected<StreamingSession, EngineError> start(
        const framework::App& app, std::shared_ptr<pipeline::RecognizerSlot> recognizer,
        std::shared_ptr<PhaseByte> phase, settings::TextSettings text,
        const EngineServices& services, const ThreadStarter& start_thread);

    StreamingSession(StreamingSession&&) noexcept = default;
    StreamingSession& operator=(StreamingSession&&) = delete;
    // Dropping without a stop: the capture is stopped and joined; the session thread finishes
    // the last segment on its own and its result is lost.
    ~StreamingSession();

    // Stops the capture and waits for both threads: the session thread's summary, a capture
    // error, or the session thread's own failure, in that order of precedence reversed.
    SessionResult stop() &&;

  private:
    struct Worker {
        std::thread thread;
        std::future<SessionResult> result;
    };
    StreamingSession(audio::StreamingCapture capture, Worker worker)
        : capture_(std::move(capture)), worker_(std::move(worker)) {}

    audio::StreamingCapture capture_;
    std::optional<Worker> worker_;
};

struct EngineSlots {
    std::shared_ptr<pipeline::RecognizerSlot> recognizer =
        std::make_shared<pipeline::RecognizerSlot>();
    Guarded<std::optional<StreamingSession>> session;
    // Held by a start from its first check until its session is in the slot or it has failed;
    // a stop waits on it, so it never looks into the slot while a start is still asking the
    // sound server or opening the microphone. Guards no data.
    std::mutex start_in_flight;
    // True while a start holds start_in_flight: a toggle then stops what that start brings up.
    std::atomic<bool> start_pending{false};
    // Set by a stop that came before the start it waits for had moved the phase: that start
    // then announces no recording, as the stop ends it at once.
    std::atomic<bool> stop_requested{false};
    std::shared_ptr<pipeline::RecognizerFactory> recognizers;
    ThreadStarter start_thread = [](std::function<void()> body) {
        return std::thread(std::move(body));
    };
};

}  // namespace vormel::engine
