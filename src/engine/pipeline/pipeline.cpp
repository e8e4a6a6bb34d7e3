#include "engine/pipeline/pipeline.h"

#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

#include "common/utf8.h"
#include "engine/asr/hotwords.h"
#include "engine/asr/text.h"
#include "engine/engine.h"
#include "engine/reports/reports.h"
#include "engine/transforms/transforms.h"
#include "engine/typing/typing.h"
#include "model_download/store.h"
#include "platform/resampler/resampler.h"
#include "shell_calls/shell_calls.h"

namespace vormel::engine::pipeline {

namespace {

using shell_calls::HudPhase;
using shell_calls::shell_of;

transforms::TextOptions options_of(const settings::TextSettings& text) {
    return {.auto_capitalize = text.auto_capitalize,
            .auto_punctuate = text.auto_punctuate,
            .smart_formatting = text.smart_formatting,
            .remove_fillers = text.remove_fillers,
            .profanity_filter = text.profanity_filter};
}

bool blank(std::string_view text) {
    const auto scalars = utf8_to_scalars(text);
    if (!scalars)
        return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
    for (char32_t c : *scalars) {
        if (!vormel::is_white_space(c))
            return false;
    }
    return true;
}

bool starts_with_white_space(std::string_view text) {
    const auto scalars = utf8_to_scalars(text);
    if (!scalars)
        return !text.empty() && (text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r'));
    return !scalars->empty() && vormel::is_white_space(scalars->front());
}

// While another client holds the keyboard, keys posted would reach it (a password prompt, a
// screen locker, an open menu) instead of the focused window: wait for it to let go, a bounded
// time. True once the keyboard is free.
bool wait_for_keyboard(platform::permissions::Permissions& permissions,
                       std::chrono::milliseconds limit) {
    constexpr auto kPoll = std::chrono::milliseconds(20);
    const auto until = std::chrono::steady_clock::now() + limit;
    while (permissions.keyboard_held_elsewhere()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// What happened between entering and leaving processing: the text typed (nothing when the
// segment was dropped) and a failure; a text cut short by a grab has both.
struct Outcome {
    std::optional<std::string> typed;
    std::optional<EngineError> failure;
};

Outcome failed(EngineError error) {
    return {std::nullopt, std::move(error)};
}

// Steps 4 to 12 but the transcript's event: everything between entering and leaving processing.
Outcome recognise_and_type(const StreamingContext& context, std::span<const float> samples,
                           std::uint64_t inserted_before) {
    std::optional<model_download::ResolvedModel> model;
    std::optional<std::string> hotwords_text;
    if (!context.vocabulary.empty()) {
        model = default_model();
        if (!model)
            return failed(EngineError::model_missing());
        auto text = asr::hotwords_text(context.vocabulary, model->tokens);
        if (!text)
            return failed(text.error());
        hotwords_text = std::move(*text);
    }
    const bool hotword_mode = hotwords_text && !blank(*hotwords_text);

    std::string recognised;
    {
        auto slot = context.recognizer->lock();
        if (!slot)
            return failed(EngineError::decode_failed("recognizer mutex poisoned"));
        std::unique_ptr<SpeechRecognizer>& cached = **slot;
        if (!cached || cached->hotwords() != hotword_mode) {
            if (!model)
                model = default_model();
            if (!model)
                return failed(EngineError::model_missing());
            auto built = context.recognizers->build(context.app, *model, hotword_mode);
            if (!built)
                return failed(built.error());
            // The old recognizer goes only once its successor exists.
            cached = std::move(*built);
        }
        if (!cached)
            return failed(EngineError::decode_failed("recognizer unexpectedly empty"));
        auto decoded =
            cached->decode(samples, hotword_mode ? std::string_view(*hotwords_text) : "");
        if (!decoded)
            return failed(decoded.error());
        recognised = std::move(*decoded);
    }

    if (blank(recognised))
        return {};
    auto cleaned = transforms::prepare_for_insert(recognised, options_of(context.text));
    if (!cleaned)
        return {};
    std::string text = std::move(*cleaned);
    if (inserted_before > 0 && !starts_with_white_space(text))
        text.insert(text.begin(), ' ');

    if (!context.permissions->accessibility_trusted())
        return failed(EngineError::ax_permission());
    // Secure input is checked before each chunk, the first included: a grab that holds the
    // keyboard before the text, or begins while it is typed, makes the chunks after it wait.
    auto typed = typing::insert_unicode(*context.keyboard, text, [&context] {
        return wait_for_keyboard(*context.permissions, context.keyboard_wait);
    });
    if (typed.text.empty())
        return failed(EngineError::secure_input());
    if (!typed.complete)
        return {std::move(typed.text), EngineError::secure_input()};
    return {std::move(typed.text), std::nullopt};
}

// The processing reports, made on the main thread where the tray, the pages and the HUD live;
// from elsewhere they are queued there and the decode starts without waiting for them. The
// future is ready once they have run (or were dropped with the loop).
std::future<void> report_processing(const framework::App& app, std::shared_ptr<PhaseByte> phase) {
    auto done = std::make_shared<std::promise<void>>();
    auto ready = done->get_future();
    auto reports = [app, phase = std::move(phase), done] {
        // A segment reports its own phases only while its session still records or processes:
        // once a stop has moved the phase on, the stop's reports have the last word.
        if (phase->dictating()) {
            auto& shell = shell_of(app);
            shell.set_last_error(app, std::nullopt);
            shell.refresh_menu(app);
            emit_state_event(app, {"processing", std::nullopt, std::nullopt});
            shell.show_hud(app, HudPhase::Transcribing);
        }
        done->set_value();
    };
    if (app.is_main_thread())
        reports();
    else if (!app.run_on_main_thread(reports))
        done->set_value();  // the loop has ended: nobody is left to tell
    return ready;
}

// The processing reports of one segment. Made on the main thread, they run at once. From the
// session thread they are queued once the text has been typed, or once kDelay has passed without
// that: the tray, the pages and the status window redraw for them, and on a busy machine that
// would hold back the text of a segment decoded in a moment, while a longer decode still shows
// them as it runs.
class ProcessingReports {
  public:
    static constexpr auto kDelay = std::chrono::milliseconds(30);

    ProcessingReports(const framework::App& app, std::shared_ptr<PhaseByte> phase)
        : app_(app), phase_(std::move(phase)) {
        if (app_.is_main_thread()) {
            send();
            return;
        }
        timer_ = std::jthread([this](std::stop_token stop) {
            std::mutex mutex;
            std::unique_lock lock(mutex);
            std::condition_variable_any().wait_for(lock, stop, kDelay, [] { return false; });
            send();
        });
    }
    ProcessingReports(const ProcessingReports&) = delete;
    ProcessingReports& operator=(const ProcessingReports&) = delete;

    // Queues them if they are not yet, and waits until they have run.
    void wait() {
        if (timer_.joinable()) {
            timer_.request_stop();
            timer_.join();
        }
        send();
        reported_.wait();
    }

  private:
    void send() {
        std::call_once(sent_, [this] { reported_ = report_processing(app_, phase_); });
    }

    framework::App app_;
    std::shared_ptr<PhaseByte> phase_;
    std::once_flag sent_;
    std::future<void> reported_;
    std::jthread timer_;  // last: it uses everything above
};

}  // namespace

std::optional<model_download::ResolvedModel> default_model() {
    const auto root = model_download::store::models_root();
    if (!root)
        return std::nullopt;
    return model_download::store::resolved_model_in(*root, kDefaultModelId);
}

std::expected<std::vector<float>, EngineError> prepare_for_recognizer(
    std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
    if (samples.empty())
        return std::unexpected(EngineError::no_speech());
    std::vector<float> out;
    std::optional<platform::resampler::FixedRatioResampler> resampler;
    if (from != to) {
        using platform::resampler::ResamplerError;
        auto made = platform::resampler::FixedRatioResampler::create(from, to, kResamplerChunk);
        if (made) {
            resampler.emplace(std::move(*made));
        } else if (made.error().kind == ResamplerError::Kind::Unavailable) {
            // Audio told as 16 kHz that is not would be recognised as wrong words.
            return std::unexpected(EngineError::capture_failed("cannot resample captured audio: " +
                                                               made.error().text));
        }
    }
    if (!resampler) {
        out.assign(samples.begin(), samples.end());
    } else {
        const std::uint64_t expected =
            static_cast<std::uint64_t>(samples.size()) * to / std::max<std::uint32_t>(from, 1);
        out.reserve(static_cast<std::size_t>(expected) + 2048);
        const std::size_t chunk = resampler->input_chunk();
        std::size_t position = 0;
        for (; position + chunk <= samples.size(); position += chunk)
            (void)resampler->process(samples.subspan(position, chunk), out);
        // The tail is padded with zeros to a whole chunk; the filter's delay is flushed with
        // it, so the end of the speech is not lost.
        std::vector<float> tail(chunk, 0.0f);
        std::copy(samples.begin() + static_cast<std::ptrdiff_t>(position), samples.end(),
                  tail.begin());
        (void)resampler->process_last(tail, out);
        if (out.size() > expected)
            out.resize(static_cast<std::size_t>(expected));
    }
    if (out.size() < kShortestSegment)
        return std::unexpected(EngineError::no_speech());
    for (float sample : out) {
        if (!std::isfinite(sample)) {
            return std::unexpected(
                EngineError::capture_failed("captured audio contained non-finite samples"));
        }
    }
    return out;
}

void handle_segment(const StreamingContext& context, segmenter::RawSegment segment,
                    segmenter::SessionSummary& summary) {
    const std::uint64_t inserted_before = summary.inserted;
    const framework::App& app = context.app;
    auto& shell = shell_of(app);

    Outcome outcome;
    auto samples = prepare_for_recognizer(segment.samples, segment.sample_rate, kRecognitionRate);
    if (!samples && samples.error().kind() == EngineError::Kind::NoSpeech)
        return;
    if (!samples) {
        outcome = failed(samples.error());
    } else {
        // Only the segment that entered processing leaves it, and neither move overrides a stop.
        const bool moved = context.phase->move(EnginePhase::Recording, EnginePhase::Processing);
        std::optional<ProcessingReports> reports;
        if (moved)
            reports.emplace(app, context.phase);
        outcome = recognise_and_type(context, *samples, inserted_before);
        // Everything the segment reports from here on follows them, as the pages expect.
        if (reports)
            reports->wait();
        // The transcript tells only what reached the window.
        if (outcome.typed)
            emit_transcript(app, *outcome.typed);
        // A stop may have moved the phase on to transcribing meanwhile; nothing may then
        // contradict its report.
        if (moved && context.phase->move(EnginePhase::Processing, EnginePhase::Recording)) {
            shell.on_engine_phase(app, "recording");
            emit_state_event(app, {"recording", std::nullopt, std::nullopt});
            shell.show_hud(app, HudPhase::Listening);
        }
    }
    // A text cut short by a grab was typed in part: it counts, and its failure is reported.
    if (outcome.typed)
        ++summary.inserted;
    if (outcome.failure) {
        const EngineError& error = *outcome.failure;
        summary.last_segment_error =
            segmenter::SegmentError{error.detail(), std::string(error.kind_str())};
        emit_error_payload(app, error.kind_str(), error.detail());
    }
}

}  // namespace vormel::engine::pipeline
