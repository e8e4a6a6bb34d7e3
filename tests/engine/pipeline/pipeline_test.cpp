// One segment through the pipeline on fakes: the length rules of the resampling, the phase moves
// and reports around a segment, the joining space, the checks before typing, and a recognizer
// built only when the hotword mode changes.
#include "engine/pipeline/pipeline.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/session/session.h"
#include "engine/support/engine_world.h"
#include "engine/support/phase.h"

namespace {

using engine_world::World;
using vormel::engine::EngineError;
using vormel::engine::EnginePhase;
using vormel::engine::pipeline::handle_segment;
using vormel::engine::pipeline::prepare_for_recognizer;
using vormel::engine::pipeline::StreamingContext;
using vormel::engine::segmenter::RawSegment;
using vormel::engine::segmenter::SessionSummary;
using vormel::testing::enter_phase;

std::vector<float> tone(std::size_t n, std::uint32_t rate, float amplitude = 0.1f) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                                    static_cast<float>(rate));
    return s;
}

const std::string kProcessing = R"(event engine://state {"phase":"processing"})";
const std::string kRecording = R"(event engine://state {"phase":"recording"})";

TEST(PrepareForRecognizer, LengthRules) {
    struct Case {
        const char* what;
        std::size_t length;
        std::uint32_t rate;
        std::optional<std::size_t> exactly;  // nothing: at most `at_most`, or NoSpeech
        std::size_t at_most;
    };
    const Case cases[] = {
        {"16 kHz, 1600 samples are copied", 1600, 16000, 1600, 1600},
        {"1 s at 48 kHz", 48000, 48000, 16000, 16000},
        {"1 s at 44.1 kHz", 44100, 44100, 16000, 16000},
        {"0.5 s at 8 kHz", 4000, 8000, 8000, 8000},
        {"12 s at 48 kHz, not a whole number of chunks", 12 * 48000 + 77, 48000, 12 * 16000 + 25,
         12 * 16000 + 25},
        {"4800 samples at 48 kHz", 4800, 48000, 1600, 1600},
    };
    for (const Case& c : cases) {
        const auto out = prepare_for_recognizer(tone(c.length, c.rate), c.rate, 16000);
        if (c.exactly) {
            ASSERT_TRUE(out.has_value()) << c.what;
            EXPECT_EQ(out->size(), *c.exactly) << c.what;
        } else if (out) {
            EXPECT_LE(out->size(), c.at_most) << c.what;
            EXPECT_GE(out->size(), 1600u) << c.what;
        } else {
            EXPECT_EQ(out.error(), EngineError::no_speech()) << c.what;
        }
    }
    const auto same = tone(1600, 16000);
    EXPECT_EQ(prepare_for_recognizer(same, 16000, 16000).value(), same);
}

TEST(PrepareForRecognizer, TooShortEmptyAndNonFiniteAudio) {
    EXPECT_EQ(prepare_for_recognizer({}, 48000, 16000).error(), EngineError::no_speech());
    EXPECT_EQ(prepare_for_recognizer(tone(1599, 16000), 16000, 16000).error(),
              EngineError::no_speech());
    // 4799 samples at 48 kHz can give at most 1599.
    EXPECT_EQ(prepare_for_recognizer(tone(4799, 48000), 48000, 16000).error(),
              EngineError::no_speech());
    const auto non_finite =
        EngineError::capture_failed("captured audio contained non-finite samples");
    for (float bad :
         {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        for (std::uint32_t rate : {16000u, 48000u}) {
            auto samples = tone(rate, rate);
            samples[rate / 2] = bad;
            EXPECT_EQ(prepare_for_recognizer(samples, rate, 16000).error(), non_finite) << rate;
        }
    }
}

TEST(PrepareForRecognizer, ARateTheResamplerRefusesPassesThrough) {
    const auto samples = tone(2000, 16000);
    EXPECT_EQ(prepare_for_recognizer(samples, 0, 16000).value(), samples);
}

TEST(PrepareForRecognizer, TheToneSurvivesResampling) {
    const auto out = prepare_for_recognizer(tone(48000, 48000), 48000, 16000).value();
    // Away from the edges the 16 kHz signal is the same 440 Hz tone.
    double error = 0;
    for (std::size_t i = 800; i < 15200; ++i) {
        const double want = 0.1 * std::sin(2.0 * 3.14159265358979 * 440.0 * double(i) / 16000.0);
        error = std::max(error, std::abs(double(out[i]) - want));
    }
    EXPECT_LT(error, 0.002);
}

// One context per segment, as the session thread holds it; the phase starts at recording.
struct Pipeline : World {
    Pipeline() : World(engine_world::microphone(0)) {
        enter_phase(*state->phase, EnginePhase::Recording);
    }
    StreamingContext context(std::vector<std::string> vocabulary = {}) {
        return {.app = *app,
                .text = {},
                .vocabulary = std::move(vocabulary),
                .recognizer = state->slots().recognizer,
                .phase = state->phase,
                .permissions = permissions,
                .keyboard = keyboard,
                .recognizers = recognizers,
                .keyboard_wait = std::chrono::milliseconds(300)};
    }
    void segment(const StreamingContext& c, std::size_t samples = 16000,
                 std::uint32_t rate = 16000) {
        handle_segment(c, RawSegment{tone(samples, rate), rate}, summary);
        backend->run_pending();
    }
    SessionSummary summary;
};

// What the shell sees of one segment that is typed, on the main thread or off it.
std::vector<std::string> typed_segment_timeline() {
    return {"last_error none",
            "refresh_menu",
            kProcessing,
            "hud transcribing",
            R"(event engine://transcript {"text":"Hello world"})",
            "phase recording",
            kRecording,
            "hud listening"};
}

TEST(HandleSegment, ATypedSegmentIsAnnouncedBetweenProcessingAndRecording) {
    Pipeline p;
    p.segment(p.context(), 48000, 48000);
    EXPECT_EQ(p.shell->timeline(), typed_segment_timeline());
    EXPECT_EQ(p.keyboard->text(), "Hello world");
    EXPECT_EQ(p.summary.inserted, 1u);
    EXPECT_EQ(p.phase(), EnginePhase::Recording);
}

// On the session thread the processing reports go out while the decode runs; the main thread
// still sees them all before the transcript and the return to recording.
TEST(HandleSegment, OffTheMainThreadTheReportsKeepTheirOrder) {
    Pipeline p;
    const auto context = p.context();
    std::atomic<bool> finished{false};
    std::thread session([&] {
        handle_segment(context, RawSegment{tone(48000, 48000), 48000}, p.summary);
        finished = true;
    });
    while (!finished)
        p.backend->run_pending();
    session.join();
    p.backend->run_pending();
    EXPECT_EQ(p.shell->timeline(), typed_segment_timeline());
    EXPECT_EQ(p.keyboard->text(), "Hello world");
}

// Off the main thread the reports wait for the text, but not for a long decode: the shell shows
// the processing while the decode still runs.
TEST(HandleSegment, ALongDecodeIsReportedWhileItRuns) {
    Pipeline p;
    const auto context = p.context();
    std::atomic<bool> shown{false};
    std::atomic<bool> shown_during_decode{false};
    p.recognizers->shared->during_decode = [&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!shown && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        shown_during_decode = shown.load();
    };
    std::atomic<bool> finished{false};
    std::thread session([&] {
        handle_segment(context, RawSegment{tone(48000, 48000), 48000}, p.summary);
        finished = true;
    });
    while (!finished) {
        p.backend->run_pending();
        const auto timeline = p.shell->timeline();
        shown = std::find(timeline.begin(), timeline.end(), "hud transcribing") != timeline.end();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    session.join();
    p.backend->run_pending();
    EXPECT_TRUE(shown_during_decode);
    EXPECT_EQ(p.shell->timeline(), typed_segment_timeline());
}

// A stop that moves the phase on while the queued processing reports still wait for the main
// thread has the last word: they are dropped, and the text still reaches the window.
TEST(HandleSegment, QueuedProcessingReportsGiveWayToAStopThatCameFirst) {
    Pipeline p;
    const auto context = p.context();
    std::thread session([&] {
        handle_segment(context, RawSegment{tone(48000, 48000), 48000}, p.summary);
    });
    // The typing comes before the segment waits for its reports: the main thread has run none.
    while (p.keyboard->text().empty())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    enter_phase(*p.state->phase, EnginePhase::Transcribing);  // a stop: transcribing
    while (p.backend->run_pending() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    session.join();
    p.backend->run_pending();
    EXPECT_EQ(p.shell->timeline(),
              std::vector<std::string>{R"(event engine://transcript {"text":"Hello world"})"});
    EXPECT_EQ(p.keyboard->text(), "Hello world");
    EXPECT_EQ(p.phase(), EnginePhase::Transcribing);
    p.state->phase->reset();
}

TEST(HandleSegment, DroppedSegmentsLeaveNoTrace) {
    struct Case {
        const char* what;
        std::size_t samples;
        std::vector<std::expected<std::string, EngineError>> texts;
        std::vector<std::string> timeline;
    };
    const std::vector<std::string> around = {"last_error none",  "refresh_menu",    kProcessing,
                                             "hud transcribing", "phase recording", kRecording,
                                             "hud listening"};
    const Case cases[] = {
        {"too short", 1599, {}, {}},
        {"only spaces", 1600, {"   "}, around},
        {"nothing recognised", 1600, {""}, around},
    };
    for (const Case& c : cases) {
        Pipeline p;
        p.recognizers->script(c.texts);
        p.segment(p.context(), c.samples);
        EXPECT_EQ(p.shell->timeline(), c.timeline) << c.what;
        EXPECT_EQ(p.keyboard->text(), "") << c.what;
        EXPECT_EQ(p.summary.inserted, 0u) << c.what;
        EXPECT_FALSE(p.summary.last_segment_error) << c.what;
        EXPECT_EQ(p.recognizers->shared->decodes, c.samples < 1600 ? 0 : 1) << c.what;
    }
}

TEST(HandleSegment, NonFiniteAudioFailsWithoutTouchingThePhase) {
    Pipeline p;
    auto samples = tone(16000, 16000);
    samples[100] = std::numeric_limits<float>::quiet_NaN();
    handle_segment(p.context(), RawSegment{samples, 16000}, p.summary);
    p.backend->run_pending();
    const std::string message = "captured audio contained non-finite samples";
    EXPECT_EQ(p.shell->events(),
              std::vector<std::string>{
                  R"(event engine://state {"phase":"error","kind":"mic","message":")" + message +
                  R"("})"});
    EXPECT_EQ(p.summary.last_segment_error->message, message);
    EXPECT_EQ(p.summary.last_segment_error->kind, "mic");
    EXPECT_EQ(p.recognizers->shared->decodes, 0);
}

TEST(HandleSegment, OnlyTypedSegmentsRaiseTheCountThatDecidesTheJoiningSpace) {
    Pipeline p;
    p.recognizers->script({std::unexpected(EngineError::decode_failed("broken")), "first step",
                           "  ", "second step.", "third"});
    for (int i = 0; i < 5; ++i)
        p.segment(p.context());
    const auto events = p.shell->events();
    std::vector<std::string> transcripts;
    for (const auto& e : events) {
        if (e.find("engine://transcript") != std::string::npos)
            transcripts.push_back(e.substr(e.find('{')));
    }
    const std::vector<std::string> expected = {
        R"({"text":"First step"})", R"({"text":" Second step."})", R"({"text":" Third"})"};
    EXPECT_EQ(transcripts, expected);
    EXPECT_EQ(p.keyboard->text(), "First step Second step. Third");
    EXPECT_EQ(p.summary.inserted, 3u);
    EXPECT_EQ(p.summary.last_segment_error->message, "broken");
}

TEST(HandleSegment, ChecksRightBeforeTypingFailTheSegmentAfterItsReturnToRecording) {
    struct Case {
        const char* what;
        bool trusted;
        bool secure;
        std::string kind;
        std::string message;
    };
    const Case cases[] = {
        {"accessibility withdrawn", false, false, "ax", "accessibility permission not granted"},
        {"secure input", true, true, "secure-input", "secure input is enabled"},
    };
    for (const Case& c : cases) {
        Pipeline p;
        p.permissions->trusted = c.trusted;
        p.permissions->secure_input = c.secure;
        p.segment(p.context());
        const std::vector<std::string> expected = {
            kProcessing, kRecording,
            R"(event engine://state {"phase":"error","kind":")" + c.kind + R"(","message":")" +
                c.message + R"("})"};
        EXPECT_EQ(p.shell->events(), expected) << c.what;
        EXPECT_EQ(p.keyboard->text(), "") << c.what;
        EXPECT_EQ(p.summary.inserted, 0u) << c.what;
        EXPECT_EQ(p.summary.last_segment_error->kind, c.kind) << c.what;
    }
}

// Takes the keyboard away (as another client's grab would) once the first chunk is typed.
class GrabbedAfterFirstChunk final : public vormel::platform::keyboard::Keyboard {
  public:
    GrabbedAfterFirstChunk(std::shared_ptr<vormel::platform::keyboard::FakeKeyboard> typed,
                           std::shared_ptr<vormel::platform::permissions::FakePermissions> system,
                           int held_checks)
        : typed_(std::move(typed)), system_(std::move(system)), held_checks_(held_checks) {}
    void post_unicode_chunk(std::u32string_view chunk, std::u32string_view following) override {
        typed_->post_unicode_chunk(chunk, following);
        if (++chunks_ == 1)
            system_->held_checks = held_checks_;
    }

  private:
    std::shared_ptr<vormel::platform::keyboard::FakeKeyboard> typed_;
    std::shared_ptr<vormel::platform::permissions::FakePermissions> system_;
    int held_checks_;
    int chunks_ = 0;
};

TEST(HandleSegment, AKeyboardHeldElsewhereIsWaitedForAndWhatItKeepsIsAFailureNotATranscript) {
    const std::string full = "The words fill more than a chunk";  // two chunks
    const std::string first = full.substr(0, 20);
    const std::string error = R"(event engine://state {"phase":"error","kind":"secure-input",)"
                              R"("message":"secure input is enabled"})";
    auto transcript = [](const std::string& text) {
        return R"(event engine://transcript {"text":")" + text + R"("})";
    };
    struct Case {
        const char* what;
        int held_before;       // checks that find the keyboard held before typing; -1: all
        int held_after_first;  // the same once the first chunk is typed
        std::string typed;
        std::vector<std::string> events;
        std::uint64_t inserted;
    };
    const Case cases[] = {
        {"let go while the text waits", 5, 0, full, {kProcessing, transcript(full), kRecording}, 1},
        {"held past the wait", -1, 0, "", {kProcessing, kRecording, error}, 0},
        {"taken between chunks and let go",
         0,
         5,
         full,
         {kProcessing, transcript(full), kRecording},
         1},
        {"taken between chunks for good",
         0,
         -1,
         first,
         {kProcessing, transcript(first), kRecording, error},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pipeline p;
        p.recognizers->script({"the words fill more than a chunk"});
        p.permissions->held_checks = c.held_before;
        auto context = p.context();
        context.keyboard =
            std::make_shared<GrabbedAfterFirstChunk>(p.keyboard, p.permissions, c.held_after_first);
        p.segment(context);
        EXPECT_EQ(p.keyboard->text(), c.typed);
        EXPECT_EQ(p.shell->events(), c.events);
        EXPECT_EQ(p.summary.inserted, c.inserted);
        EXPECT_EQ(p.summary.last_segment_error.has_value(), c.events.back() == error);
        EXPECT_EQ(p.phase(), EnginePhase::Recording);
    }
}

TEST(HandleSegment, AfterAStopMovedThePhaseTheSegmentIsTypedWithoutPhaseReports) {
    Pipeline p;
    enter_phase(*p.state->phase, EnginePhase::Transcribing);
    p.segment(p.context());
    EXPECT_EQ(p.shell->timeline(),
              std::vector<std::string>{R"(event engine://transcript {"text":"Hello world"})"});
    EXPECT_EQ(p.phase(), EnginePhase::Transcribing);
    p.state->phase->reset();
}

TEST(HandleSegment, TheRecognizerIsBuiltOncePerHotwordModeChange) {
    Pipeline p;
    const std::vector<std::vector<std::string>> vocabularies = {
        {}, {}, {"sherpa"}, {"sherpa"}, {"sherpa", "hello"}, {}, {}, {"zz"}};
    for (const auto& v : vocabularies)
        p.segment(p.context(v));
    // no, no, yes, yes, yes, no, no, and "zz" cannot be spelled: no.
    EXPECT_EQ(p.recognizers->shared->builds, 3);
    EXPECT_EQ(p.recognizers->shared->hotword_builds, 1);
    EXPECT_EQ(p.recognizers->shared->decodes, 8);
    const std::vector<std::string> seen = {"", "", "sherpa", "sherpa", "sherpa\nhello", "", "", ""};
    EXPECT_EQ(p.recognizers->shared->hotwords_seen, seen);
}

TEST(HandleSegment, WithoutBpeVocabTheVocabularyIsInactive) {
    Pipeline p;
    engine_world::Models::instance().set_bpe_vocab(false);
    testing::internal::CaptureStderr();
    p.segment(p.context({"sherpa"}));
    p.segment(p.context({"sherpa"}));
    const std::string err = testing::internal::GetCapturedStderr();
    engine_world::Models::instance().set_bpe_vocab(true);
    EXPECT_EQ(p.recognizers->shared->hotword_builds, 0);
    EXPECT_EQ(p.recognizers->shared->builds, 1);
    const std::string line =
        "[engine::asr] custom vocabulary is saved but inactive: model bundle has no bpe.vocab\n";
    EXPECT_EQ(err, line + line);
}

TEST(HandleSegment, AFailedBuildKeepsThePreviousRecognizer) {
    Pipeline p;
    p.segment(p.context());
    const auto refused =
        EngineError::model_setup("sherpa create returned None (bad model paths / contract)");
    p.recognizers->shared->build_error = refused;
    p.segment(p.context({"sherpa"}));
    EXPECT_EQ(p.summary.last_segment_error->message, refused.detail());
    EXPECT_EQ(p.summary.last_segment_error->kind, "model");
    // The one built for no hotwords is still there and serves the next segment without a build.
    p.segment(p.context());
    EXPECT_EQ(p.recognizers->shared->builds, 1);
    EXPECT_EQ(p.summary.inserted, 2u);
}

TEST(HandleSegment, AMissingModelFailsOnlyWhereTheModelIsNeeded) {
    Pipeline p;
    engine_world::Models::instance().set_installed(false);
    p.segment(p.context());  // nothing cached yet: the build needs the model
    EXPECT_EQ(p.summary.last_segment_error->message, "model not downloaded");
    p.summary.last_segment_error.reset();
    engine_world::Models::instance().set_installed(true);
    p.segment(p.context());
    engine_world::Models::instance().set_installed(false);
    p.segment(p.context());  // the cached recognizer needs no model
    EXPECT_FALSE(p.summary.last_segment_error);
    p.segment(p.context({"sherpa"}));  // hotwords always resolve the model
    EXPECT_EQ(p.summary.last_segment_error->message, "model not downloaded");
    engine_world::Models::instance().set_installed(true);
    EXPECT_EQ(p.summary.inserted, 2u);
}

TEST(HandleSegment, APoisonedRecognizerSlotFailsTheSegment) {
    Pipeline p;
    try {
        auto held = p.state->slots().recognizer->lock();
        throw std::runtime_error("a build that blew up");
    } catch (const std::runtime_error&) {
    }
    p.segment(p.context());
    EXPECT_EQ(p.summary.last_segment_error->message, "recognizer mutex poisoned");
    EXPECT_EQ(p.summary.last_segment_error->kind, "decode");
    EXPECT_EQ(p.phase(), EnginePhase::Recording);
}

}  // namespace
