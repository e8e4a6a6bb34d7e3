#include "engine/session/session.h"

#include <fmt/format.h>

#include "engine/asr/hotwords.h"

namespace vormel::engine {

std::expected<StreamingSession, EngineError> StreamingSession::start(
    const framework::App& app, std::shared_ptr<pipeline::RecognizerSlot> recognizer,
    std::shared_ptr<PhaseByte> phase, settings::TextSettings text, const EngineServices& services,
    const ThreadStarter& start_thread) {
    auto capture = audio::StreamingCapture::start(services.audio);
    if (!capture)
        return std::unexpected(capture.error());
    auto vocabulary = asr::clean_hotwords(text.custom_vocabulary);
    pipeline::StreamingContext context{.app = app,
                                       .text = std::move(text),
                                       .vocabulary = std::move(vocabulary),
                                       .recognizer = std::move(recognizer),
                                       .phase = std::move(phase),
                                       .permissions = services.permissions,
                                       .keyboard = services.keyboard,
                                       .recognizers = services.recognizers};

    auto promise = std::make_shared<std::promise<SessionResult>>();
    Worker worker{std::thread(), promise->get_future()};
    auto body =
        [promise, context = std::make_shared<pipeline::StreamingContext>(std::move(context)),
         chunks = std::make_shared<audio::ChunkReceiver>(std::move(capture->second))]() mutable {
            try {
                segmenter::SegmentHandler handler = [context = std::move(context)](
                                                        segmenter::RawSegment segment,
                                                        segmenter::SessionSummary& summary) {
                    pipeline::handle_segment(*context, std::move(segment), summary);
                };
                promise->set_value(
                    segmenter::run_streaming_session(std::move(handler), std::move(*chunks)));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
    try {
        worker.thread = start_thread(std::move(body));
    } catch (const std::system_error& e) {
        // The capture handle goes out of scope here: its drop stops and joins the capture thread.
        return std::unexpected(
            EngineError::decode_failed(fmt::format("spawn session thread: {}", e.what())));
    }
    return StreamingSession(std::move(capture->first), std::move(worker));
}

StreamingSession::~StreamingSession() {
    if (worker_ && worker_->thread.joinable())
        worker_->thread.detach();
}

SessionResult StreamingSession::stop() && {
    capture_.raise_stop();
    auto captured = capture_.join();
    // The thread is joined; this only raises the flag once more.
    { audio::StreamingCapture gone = std::move(capture_); }
    if (!worker_)
        return std::unexpected(EngineError::capture_failed("streaming worker already taken"));
    Worker worker = std::move(*worker_);
    worker_.reset();
    // The session thread ends by itself once the capture's channel is closed and drained.
    worker.thread.join();
    std::optional<SessionResult> result;
    try {
        result.emplace(worker.result.get());
    } catch (...) {
        return std::unexpected(EngineError::decode_failed("streaming worker panicked"));
    }
    if (!captured)
        return std::unexpected(captured.error());
    return std::move(*result);
}

}  // namespace vormel::engine
