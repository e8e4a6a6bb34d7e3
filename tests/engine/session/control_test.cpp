// Starting, stopping and toggling a dictation on fakes: every outcome of both tables with what the
// shell and the pages hear, in order, and the phase races between a stop and a running segment.
#include <atomic>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/session/session.h"
#include "engine/support/engine_world.h"
#include "engine/support/phase.h"
#include "runtime/runtime.h"

namespace {

using engine_world::World;
using vormel::engine::EngineError;
using vormel::engine::EnginePhase;
using vormel::testing::enter_phase;
namespace pa = vormel::platform::audio;

const std::string kRecordingEvent = R"(event engine://state {"phase":"recording"})";
const std::string kProcessingEvent = R"(event engine://state {"phase":"processing"})";
const std::string kTranscribingEvent = R"(event engine://state {"phase":"transcribing"})";
const std::string kDoneEvent = R"(event engine://state {"phase":"done"})";

std::string error_event(const std::string& kind, const std::string& message) {
    return R"(event engine://state {"phase":"error","kind":")" + kind + R"(","message":")" +
           message + R"("})";
}

std::vector<std::string> error_report(const std::string& kind, const std::string& message) {
    return {"last_error " + message, "clear_recording_started",  "refresh_menu",
            "phase error",           error_event(kind, message), "hud hidden"};
}

std::vector<std::string> started_report() {
    return {"phase recording", kRecordingEvent, "hud listening"};
}

void poison(vormel::Guarded<std::optional<vormel::engine::StreamingSession>>& slot) {
    try {
        auto held = slot.lock();
        throw std::runtime_error("left holding the session lock");
    } catch (const std::runtime_error&) {
    }
}

TEST(StartDictation, RefusalsReportTheirErrorAndLeaveThePhaseWhereItWas) {
    struct Case {
        const char* what;
        std::function<void(World&)> arrange;
        std::string kind;
        std::string message;
    };
    const Case cases[] = {
        {"microphone denied", [](World& w) { w.permissions->authorization = 2; }, "mic",
         "microphone permission not granted"},
        {"microphone not determined", [](World& w) { w.permissions->authorization = 0; }, "mic",
         "microphone permission not granted"},
        {"model not installed",
         [](World&) { engine_world::Models::instance().set_installed(false); }, "model",
         "model not downloaded"},
        {"no accessibility trust", [](World& w) { w.permissions->trusted = false; }, "ax",
         "accessibility permission not granted"},
        {"keyboard held by another client", [](World& w) { w.permissions->secure_input = true; },
         "secure-input", "secure input is enabled"},
        // Not a permission: the user reads what a capture says of a hung sound server.
        {"sound server silent",
         [](World& w) {
             w.permissions->authorization = vormel::platform::permissions::kMicrophoneNoAnswer;
         },
         "mic", "no default input device: the sound server did not answer within 5 seconds"},
    };
    // While idle, and while a dictation runs: the checks come before the phase.
    for (bool running : {false, true}) {
        for (const Case& c : cases) {
            World world(engine_world::microphone(0));
            std::size_t before = 0;
            if (running) {
                ASSERT_TRUE(world.start().has_value());
                before = world.shell->size();
            }
            c.arrange(world);
            const auto refused = world.start();
            ASSERT_FALSE(refused.has_value()) << c.what;
            EXPECT_EQ(refused.error(), c.message) << c.what;
            auto timeline = world.shell->timeline();
            timeline.erase(timeline.begin(), timeline.begin() + static_cast<long>(before));
            EXPECT_EQ(timeline, error_report(c.kind, c.message)) << c.what;
            EXPECT_EQ(world.phase(), running ? EnginePhase::Recording : EnginePhase::Idle)
                << c.what;
            EXPECT_EQ(world.host->streams_built(), running ? 1 : 0) << c.what;
            engine_world::Models::instance().set_installed(true);
            world.permissions->authorization = 3;
            world.permissions->trusted = true;
            world.permissions->secure_input = false;
        }
    }
}

TEST(StartDictation, AStartWhileNotIdleIsBusyAndSaysNothing) {
    for (EnginePhase phase :
         {EnginePhase::Recording, EnginePhase::Processing, EnginePhase::Transcribing}) {
        World world;
        enter_phase(*world.state->phase, phase);
        EXPECT_EQ(world.start().error(), "busy");
        world.backend->run_pending();
        EXPECT_TRUE(world.shell->timeline().empty());
        EXPECT_EQ(world.phase(), phase);
        EXPECT_EQ(world.host->streams_built(), 0);
        world.state->phase->reset();
    }
}

TEST(StartDictation, StartedReportsRecordingAndHoldsTheSession) {
    World world(engine_world::microphone(0));
    ASSERT_TRUE(world.start().has_value());
    EXPECT_EQ(world.phase(), EnginePhase::Recording);
    EXPECT_EQ(world.shell->timeline(), started_report());
    EXPECT_TRUE(world.state->slots().session.lock().value()->has_value());
    EXPECT_EQ(world.host->streams_alive(), 1);
}

TEST(StartDictation, FailuresAfterTheMoveReportFirstAndEndIdle) {
    struct Case {
        const char* what;
        pa::FakeDeviceOptions mic;
        bool thread_fails;
        std::string message;
    };
    pa::FakeDeviceOptions no_device;
    no_device.has_device = false;
    pa::FakeDeviceOptions play_fails = engine_world::microphone(1);
    play_fails.play_error = "Connection terminated";
    const Case cases[] = {
        {"no device", no_device, false, "no default input device"},
        {"stream does not play", play_fails, false, "play stream: Connection terminated"},
        {"no session thread", engine_world::microphone(1), true,
         "spawn session thread: cannot create a thread: Resource temporarily unavailable"},
    };
    for (const Case& c : cases) {
        World world(c.mic);
        if (c.thread_fails) {
            world.state->slots().start_thread = [](std::function<void()>) -> std::thread {
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again),
                    "cannot create a thread");
            };
        }
        const auto refused = world.start();
        ASSERT_FALSE(refused.has_value()) << c.what;
        EXPECT_EQ(refused.error(), c.message) << c.what;
        const std::string kind = c.thread_fails ? "decode" : "mic";
        EXPECT_EQ(world.shell->timeline(), error_report(kind, c.message)) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Idle) << c.what;
        // Nothing is left running: the capture that did start was stopped and joined.
        EXPECT_EQ(world.host->streams_alive(), 0) << c.what;
        EXPECT_FALSE(world.state->slots().session.lock().value()->has_value()) << c.what;
    }
}

TEST(StartDictation, APoisonedSessionLockRefusesQuietlyAndEndsIdle) {
    World world;
    poison(world.state->slots().session);
    EXPECT_EQ(world.start().error(), "engine session state poisoned");
    EXPECT_TRUE(world.shell->timeline().empty());
    EXPECT_EQ(world.phase(), EnginePhase::Idle);
    EXPECT_EQ(world.host->streams_built(), 0);
}

TEST(StartDictation, AStaleSessionIsDroppedBeforeTheNewOneStarts) {
    World world(engine_world::microphone(0));
    ASSERT_TRUE(world.start().has_value());
    world.state->phase->reset();  // a session left behind with the phase idle
    testing::internal::CaptureStderr();
    ASSERT_TRUE(world.start().has_value());
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "engine: discarded stale streaming session before new start\n"),
              std::string::npos);
    EXPECT_EQ(world.host->streams_built(), 2);
    EXPECT_EQ(world.host->streams_alive(), 1);
    EXPECT_EQ(world.phase(), EnginePhase::Recording);
}

TEST(StopDictation, WithoutADictationItSaysNotRecording) {
    struct Case {
        const char* what;
        EnginePhase phase;
        std::vector<std::string> timeline;
        EnginePhase phase_after;
    };
    const Case cases[] = {
        {"idle", EnginePhase::Idle, {"hud hidden"}, EnginePhase::Idle},
        {"another stop is running", EnginePhase::Transcribing, {}, EnginePhase::Transcribing},
        {"recording without a session", EnginePhase::Recording, {"hud hidden"}, EnginePhase::Idle},
    };
    for (const Case& c : cases) {
        World world;
        enter_phase(*world.state->phase, c.phase);
        EXPECT_EQ(world.stop().error(), "not-recording") << c.what;
        EXPECT_EQ(world.shell->timeline(), c.timeline) << c.what;
        EXPECT_EQ(world.phase(), c.phase_after) << c.what;
        world.state->phase->reset();
    }
}

TEST(StopDictation, APoisonedSessionLockEndsIdleWithoutAReport) {
    World world;
    enter_phase(*world.state->phase, EnginePhase::Recording);
    poison(world.state->slots().session);
    EXPECT_EQ(world.stop().error(), "engine session state poisoned");
    EXPECT_TRUE(world.shell->timeline().empty());
    EXPECT_EQ(world.phase(), EnginePhase::Idle);
}

// Each dictation hears `utterances` segments; the recognizer answers with `texts` in turn.
TEST(StopDictation, TheSummaryDecidesTheFinalReport) {
    const auto contract = EngineError::model_contract("sample_rate 8000 != 16000");
    struct Case {
        const char* what;
        int utterances;
        std::vector<std::expected<std::string, EngineError>> texts;
        std::string typed;
        std::vector<std::string> final_report;
    };
    const Case cases[] = {
        {"one typed segment",
         1,
         {"hello world"},
         "Hello world",
         {"phase done", kDoneEvent, "hud hidden"}},
        {"typed, then a failure",
         2,
         {"hello", std::unexpected(contract)},
         "Hello",
         {"phase done", kDoneEvent, "hud hidden"}},
        {"every segment failed",
         2,
         {std::unexpected(EngineError::decode_failed("first")),
          std::unexpected(EngineError::decode_failed("second"))},
         "",
         error_report("decode", "second")},
        {"nothing said", 0, {}, "", error_report("empty", "no speech detected")},
        {"only blank text", 1, {"   "}, "", error_report("empty", "no speech detected")},
    };
    for (const Case& c : cases) {
        World world(engine_world::microphone(c.utterances));
        world.recognizers->script(c.texts);
        ASSERT_TRUE(world.start().has_value()) << c.what;
        ASSERT_TRUE(world.host->wait_until_played()) << c.what;
        EXPECT_TRUE(world.stop().has_value()) << c.what;
        EXPECT_EQ(world.keyboard->text(), c.typed) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Idle) << c.what;
        const auto timeline = world.shell->timeline();
        ASSERT_GE(timeline.size(), c.final_report.size()) << c.what;
        const std::vector<std::string> tail(
            timeline.end() - static_cast<long>(c.final_report.size()), timeline.end());
        EXPECT_EQ(tail, c.final_report) << c.what;
        // "transcribing" comes once, before the final report, after the last segment's reports.
        EXPECT_EQ(std::count(timeline.begin(), timeline.end(), kTranscribingEvent), 1) << c.what;
        EXPECT_EQ(world.host->streams_alive(), 0) << c.what;
    }
}

TEST(StopDictation, AFailedSegmentIsReportedWhenItHappensAndAgainAtTheEnd) {
    World world(engine_world::microphone(1));
    world.recognizers->script({std::unexpected(EngineError::decode_failed("broken"))});
    ASSERT_TRUE(world.start().has_value());
    ASSERT_TRUE(world.host->wait_until_played());
    // The segment's own report follows its decode on the session thread: wait for the report.
    const auto failure = error_event("decode", "broken");
    ASSERT_TRUE(world.pump_until([&] {
        const auto events = world.shell->events();
        return std::find(events.begin(), events.end(), failure) != events.end();
    }));
    ASSERT_TRUE(world.stop().has_value());
    const auto events = world.shell->events();
    const std::vector<std::string> expected = {kRecordingEvent,    kProcessingEvent,
                                               kRecordingEvent,    error_event("decode", "broken"),
                                               kTranscribingEvent, error_event("decode", "broken")};
    EXPECT_EQ(events, expected);
}

TEST(StopDictation, TheFinalReportComesAfterThePhaseIsIdle) {
    World world(engine_world::microphone(1));
    std::atomic<int> phase_at_done{-1};
    struct Watcher final : vormel::shell_calls::Shell {
        std::shared_ptr<vormel::engine::EngineState> state;
        std::atomic<int>* seen;
        void on_engine_phase(const vormel::framework::App&, std::string_view phase) override {
            if (phase == "done")
                *seen = static_cast<int>(state->phase->load());
        }
        void set_last_error(const vormel::framework::App&, std::optional<std::string>) override {}
        void refresh_menu(const vormel::framework::App&) override {}
        void clear_recording_started(const vormel::framework::App&) override {}
        void show_hud(const vormel::framework::App&, vormel::shell_calls::HudPhase) override {}
        void hide_hud(const vormel::framework::App&) override {}
    };
    auto watcher = std::make_shared<Watcher>();
    watcher->state = world.state;
    watcher->seen = &phase_at_done;
    world.app->state<vormel::shell_calls::ShellLink>()->shell = watcher;
    ASSERT_TRUE(world.start().has_value());
    ASSERT_TRUE(world.host->wait_until_played());
    ASSERT_TRUE(world.stop().has_value());
    EXPECT_EQ(phase_at_done.load(), 0);
}

// The recognizer holds the segment until the stop has reported transcribing.
TEST(PhaseRaces, AStopDuringASegmentStillTypesItWithoutAnotherRecordingReport) {
    World world(engine_world::microphone(1));
    std::atomic<bool> decoding{false};
    std::atomic<bool> release{false};
    world.recognizers->shared->during_decode = [&] {
        decoding = true;
        while (!release.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const auto heard = [&](const std::string& event) {
        const auto events = world.shell->events();
        return std::find(events.begin(), events.end(), event) != events.end();
    };
    ASSERT_TRUE(world.start().has_value());
    // A decode that lasts is announced while it runs.
    ASSERT_TRUE(world.pump_until([&] { return decoding.load() && heard(kProcessingEvent); }));
    EXPECT_EQ(world.phase(), EnginePhase::Processing);

    std::optional<std::expected<void, std::string>> stopped;
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        stopped = vormel::engine::stop_dictation(*world.app, *world.state);
        finished = true;
    });
    // The stop's report ends with the status window's call, made after the page event.
    const auto reported_transcribing = [&] {
        const auto timeline = world.shell->timeline();
        const auto event = std::find(timeline.begin(), timeline.end(), kTranscribingEvent);
        return event != timeline.end() &&
               std::find(event, timeline.end(), "hud transcribing") != timeline.end();
    };
    ASSERT_TRUE(world.pump_until(reported_transcribing));
    EXPECT_EQ(world.phase(), EnginePhase::Transcribing);
    // A start meanwhile is refused as busy and reports nothing; a toggle says why.
    const auto before = world.shell->timeline();
    EXPECT_EQ(world.start().error(), "busy");
    EXPECT_EQ(vormel::engine::toggle_dictation(*world.app).error(), "dictation is transcribing");
    world.backend->run_pending();
    EXPECT_EQ(world.shell->timeline(), before);

    release = true;
    ASSERT_TRUE(world.pump_until([&] { return finished.load(); }));
    stopper.join();
    world.backend->run_pending();
    ASSERT_TRUE(stopped->has_value());
    EXPECT_EQ(world.keyboard->text(), "Hello world");
    const std::vector<std::string> expected = {
        kRecordingEvent, kProcessingEvent, kTranscribingEvent,
        R"(event engine://transcript {"text":"Hello world"})", kDoneEvent};
    EXPECT_EQ(world.shell->events(), expected);
    EXPECT_EQ(world.phase(), EnginePhase::Idle);
}

TEST(PhaseRaces, TwoQuickTogglesStopOnce) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        World world(engine_world::microphone(1));
        ASSERT_TRUE(vormel::engine::toggle_dictation(*world.app).has_value());
        ASSERT_TRUE(world.phase() == EnginePhase::Recording ||
                    world.phase() == EnginePhase::Processing);
        ASSERT_TRUE(world.host->wait_until_played());
        // The second toggle sees either the phase the first left (and spawns a stop that finds
        // nothing to do) or the stop's transcribing phase.
        ASSERT_TRUE(vormel::engine::toggle_dictation(*world.app).has_value());
        const auto second = vormel::engine::toggle_dictation(*world.app);
        if (!second) {
            EXPECT_EQ(second.error(), "dictation is transcribing");
        }
        ASSERT_TRUE(world.pump_until([&] {
            const auto events = world.shell->events();
            return std::count(events.begin(), events.end(), kDoneEvent) == 1 &&
                   world.phase() == EnginePhase::Idle;
        }));
        vormel::runtime::sleep_for(std::chrono::milliseconds(50));
        world.backend->run_pending();
        const auto events = world.shell->events();
        EXPECT_EQ(std::count(events.begin(), events.end(), kTranscribingEvent), 1);
        EXPECT_EQ(std::count(events.begin(), events.end(), kDoneEvent), 1);
        EXPECT_EQ(world.keyboard->text(), "Hello world");
    }
}

// The device holds the stream open until the test releases it, so the stop comes while the start
// has taken the phase but holds no session yet. The stop ends whatever the start brings up; the
// start reports nothing for a dictation that was stopped before it listened.
TEST(PhaseRaces, AStopWhileTheStartOpensTheMicrophoneEndsWhatTheStartOpened) {
    const std::vector<std::string> transcribing = {"phase transcribing", kTranscribingEvent,
                                                   "hud transcribing"};
    auto joined = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::string refused = "build input stream: Device or resource busy";
    auto said = [](const std::optional<std::expected<void, std::string>>& result) {
        return !result ? std::string("no answer") : *result ? std::string("ok") : result->error();
    };
    struct Case {
        const char* what;
        bool toggle;  // the stop half of a toggle (its result is discarded) instead of a stop
        std::optional<std::string> build_error;
        std::string started;  // "ok" or the error text
        std::string stopped;
        std::vector<std::string> timeline;
        // The phase at each "hud hidden": a stop that still runs keeps every start out.
        std::vector<EnginePhase> phase_when_hidden;
    };
    const std::vector<EnginePhase> after_stop = {EnginePhase::Idle};
    const std::vector<EnginePhase> stopping = {EnginePhase::Transcribing,
                                               EnginePhase::Transcribing};
    const Case cases[] = {
        {"stop, the stream opens", false, std::nullopt, "ok", "ok",
         joined(transcribing, error_report("empty", "no speech detected")), after_stop},
        {"toggle, the stream opens", true, std::nullopt, "ok", "ok",
         joined(transcribing, error_report("empty", "no speech detected")), after_stop},
        {"stop, the stream fails", false, "Device or resource busy", refused, "not-recording",
         joined(error_report("mic", refused), {"hud hidden"}), stopping},
        {"toggle, the stream fails", true, "Device or resource busy", refused, "not-recording",
         joined(error_report("mic", refused), {"hud hidden"}), stopping},
    };
    for (const Case& c : cases) {
        auto mic = engine_world::microphone(0);
        mic.build_error = c.build_error;
        World world(mic);
        std::mutex seen_mutex;
        std::vector<EnginePhase> phase_when_hidden;
        world.shell->on_call = [&](const std::string& call) {
            if (call == "hud hidden") {
                std::lock_guard lock(seen_mutex);
                phase_when_hidden.push_back(world.phase());
            }
        };
        world.host->hold_stream_open();
        std::optional<std::expected<void, std::string>> started;
        std::optional<std::expected<void, std::string>> stopped;
        std::atomic<bool> start_ended{false};
        std::atomic<bool> stop_ended{false};
        std::thread starter([&] {
            started = vormel::engine::start_dictation(*world.app, *world.state);
            start_ended = true;
        });
        std::thread stopper;
        EXPECT_TRUE(world.host->wait_until_open_held()) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Recording) << c.what;
        // A second start is refused at once, as in any phase but idle.
        EXPECT_EQ(said(world.start()), "busy") << c.what;
        if (c.toggle) {
            EXPECT_TRUE(vormel::engine::toggle_dictation(*world.app).has_value()) << c.what;
        } else {
            stopper = std::thread([&] {
                stopped = vormel::engine::stop_dictation(*world.app, *world.state);
                stop_ended = true;
            });
        }
        // Released once the stop has moved the phase, and had a moment to end on its own, as a
        // stop that does not wait for the start would.
        EXPECT_TRUE(world.pump_until([&] { return world.phase() != EnginePhase::Recording; }))
            << c.what;
        for (int settle = 0; settle < 100 && !stop_ended && world.phase() != EnginePhase::Idle;
             ++settle) {
            world.backend->run_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        world.host->release_stream_open();
        const bool ended = world.pump_until(
            [&] {
                return start_ended && (c.toggle || stop_ended) &&
                       world.phase() == EnginePhase::Idle &&
                       world.shell->size() >= c.timeline.size();
            },
            std::chrono::seconds(5));
        starter.join();
        if (stopper.joinable())
            stopper.join();
        world.backend->run_pending();
        EXPECT_TRUE(ended) << c.what;

        EXPECT_EQ(said(started), c.started) << c.what;
        if (!c.toggle) {
            EXPECT_EQ(said(stopped), c.stopped) << c.what;
        }
        EXPECT_EQ(world.shell->timeline(), c.timeline) << c.what;
        EXPECT_EQ(phase_when_hidden, c.phase_when_hidden) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Idle) << c.what;
        EXPECT_EQ(world.host->streams_alive(), 0) << c.what;
        EXPECT_FALSE(world.state->slots().session.lock().value()->has_value()) << c.what;
    }
}

// The start waits on its microphone check, as on a sound server slow to answer, when the stop
// comes: the phase is still idle. Whatever the stop's entry point, it ends the dictation that
// start brings up, and the start announces no recording for it.
TEST(PhaseRaces, AStopWhileTheStartAsksTheSoundServerEndsThatDictation) {
    using Result = std::optional<std::expected<void, std::string>>;
    auto said = [](const Result& result) {
        return !result ? std::string("no answer") : *result ? std::string("ok") : result->error();
    };
    struct Case {
        const char* what;
        // Runs on a thread of its own; the result that entry point's caller gets.
        std::function<Result(World&)> stop;
    };
    const Case cases[] = {
        {"a toggle (the shortcut, the tray, the desktop's action)",
         [](World& w) -> Result { return vormel::engine::toggle_dictation(*w.app); }},
        {"the page's stop",
         [](World& w) -> Result { return vormel::engine::stop_dictation(*w.app, *w.state); }},
        {"the stop task",
         [](World& w) -> Result {
             vormel::engine::toggle_dictation_stop_task(*w.app);
             return std::expected<void, std::string>{};
         }},
    };
    std::vector<std::string> expected = {"phase transcribing", kTranscribingEvent,
                                         "hud transcribing"};
    for (const auto& line : error_report("empty", "no speech detected"))
        expected.push_back(line);
    for (const Case& c : cases) {
        World world(engine_world::microphone(0));
        world.permissions->hold_microphone_check();
        Result started, stopped;
        std::atomic<bool> start_ended{false}, stop_ended{false};
        // As the tray's toggle task starts: on a thread other than the main one.
        std::thread starter([&] {
            started = vormel::engine::toggle_dictation(*world.app);
            start_ended = true;
        });
        ASSERT_TRUE(world.permissions->wait_until_check_held()) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Idle) << c.what;
        std::thread stopper([&] {
            stopped = c.stop(world);
            stop_ended = true;
        });
        // A stop that does not wait for the start would be done by now.
        for (int settle = 0; settle < 100 && !stop_ended; ++settle) {
            world.backend->run_pending();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        world.permissions->release_microphone_check();
        const bool ended = world.pump_until(
            [&] {
                return start_ended && stop_ended && world.phase() == EnginePhase::Idle &&
                       world.shell->size() >= expected.size();
            },
            std::chrono::seconds(5));
        starter.join();
        stopper.join();
        world.backend->run_pending();
        EXPECT_TRUE(ended) << c.what;
        EXPECT_EQ(said(started), "ok") << c.what;
        EXPECT_EQ(said(stopped), "ok") << c.what;
        EXPECT_EQ(world.shell->timeline(), expected) << c.what;
        EXPECT_EQ(world.phase(), EnginePhase::Idle) << c.what;
        EXPECT_EQ(world.host->streams_alive(), 0) << c.what;
        EXPECT_FALSE(world.state->slots().session.lock().value()->has_value()) << c.what;
    }
}

TEST(ToggleDictation, StartsWhenIdleAndRelaysTheStartsRefusal) {
    World world(engine_world::microphone(0));
    world.permissions->trusted = false;
    EXPECT_EQ(vormel::engine::toggle_dictation(*world.app).error(),
              "accessibility permission not granted");
    world.permissions->trusted = true;
    EXPECT_TRUE(vormel::engine::toggle_dictation(*world.app).has_value());
    EXPECT_EQ(world.phase(), EnginePhase::Recording);
}

}  // namespace
