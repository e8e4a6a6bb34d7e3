// The engine's reports: the payloads' key order and absent keys, and the order in which the
// shell and the pages hear of a phase or an error, from the main thread and from others.
#include "engine/reports/reports.h"

#include <thread>

#include <gtest/gtest.h>

#include "engine/support/engine_world.h"
#include "engine/support/phase.h"

namespace {

using vormel::engine::EngineError;
using vormel::engine::EnginePhase;
using vormel::engine::StatePayload;
using vormel::engine::TranscriptPayload;
using vormel::testing::enter_phase;

TEST(EnginePayloads, KeysComeInOrderAndAbsentOnesAreLeftOut) {
    struct Case {
        StatePayload payload;
        const char* json;
    };
    const Case cases[] = {
        {{"recording", std::nullopt, std::nullopt}, R"({"phase":"recording"})"},
        {{"done", std::nullopt, std::nullopt}, R"({"phase":"done"})"},
        {{"error", "mic", "microphone permission not granted"},
         R"({"phase":"error","kind":"mic","message":"microphone permission not granted"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.payload.to_json().dump(), c.json);
    EXPECT_EQ(TranscriptPayload{" Hello \"you\""}.to_json().dump(), R"({"text":" Hello \"you\""})");
}

TEST(EmitPhase, TellsTheShellThenThePagesThenTheHud) {
    struct Case {
        const char* phase;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {"recording",
         {"phase recording", R"(event engine://state {"phase":"recording"})", "hud listening"}},
        {"processing",
         {"phase processing", R"(event engine://state {"phase":"processing"})",
          "hud transcribing"}},
        {"transcribing",
         {"phase transcribing", R"(event engine://state {"phase":"transcribing"})",
          "hud transcribing"}},
        {"done", {"phase done", R"(event engine://state {"phase":"done"})", "hud hidden"}},
        {"error", {"phase error", R"(event engine://state {"phase":"error"})"}},
    };
    for (const Case& c : cases) {
        engine_world::World world;
        vormel::engine::emit_phase(*world.app, c.phase);
        EXPECT_EQ(world.shell->timeline(), c.timeline) << c.phase;
    }
}

TEST(EmitError, ReportsInItsOrderFromAnyThreadAndLeavesThePhaseAlone) {
    const std::vector<std::string> expected = {
        "last_error model contract mismatch: sample_rate 8000 != 16000",
        "clear_recording_started",
        "refresh_menu",
        "phase error",
        R"(event engine://state {"phase":"error","kind":"model","message":"model contract mismatch: sample_rate 8000 != 16000"})",
        "hud hidden",
    };
    const auto error = EngineError::model_contract("sample_rate 8000 != 16000");
    for (bool from_main : {true, false}) {
        engine_world::World world;
        enter_phase(*world.state->phase, EnginePhase::Processing);
        if (from_main) {
            vormel::engine::emit_error(*world.app, error);
        } else {
            std::thread([&] { vormel::engine::emit_error(*world.app, error); }).join();
        }
        ASSERT_TRUE(world.pump_until([&] { return world.shell->size() == expected.size(); }));
        EXPECT_EQ(world.shell->timeline(), expected) << (from_main ? "main" : "other thread");
        EXPECT_EQ(world.phase(), EnginePhase::Processing);
    }
}

}  // namespace
