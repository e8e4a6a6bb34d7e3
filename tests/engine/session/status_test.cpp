// engine_status: never waits for the recognizer slot, and reports the model store as it stands.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/session/session.h"
#include "engine/support/engine_world.h"
#include "engine/support/phase.h"

namespace {

using engine_world::World;
using vormel::engine::engine_status;
using vormel::engine::EnginePhase;
using vormel::engine::EngineStatus;
using vormel::testing::enter_phase;

TEST(EngineStatus, AFreshStateHasNoRecognizerAndFollowsTheModelStore) {
    World world;
    EXPECT_EQ(engine_status(*world.state), (EngineStatus{true, false, false}));
    EXPECT_EQ(engine_status(*world.state).to_json().dump(),
              R"({"modelReady":true,"recognizerLoaded":false,"recording":false})");
    engine_world::Models::instance().set_installed(false);
    EXPECT_EQ(engine_status(*world.state), (EngineStatus{false, false, false}));
    engine_world::Models::instance().set_installed(true);
}

TEST(EngineStatus, EveryPhaseButIdleCountsAsRecording) {
    World world;
    using vormel::engine::EnginePhase;
    for (EnginePhase phase : {EnginePhase::Idle, EnginePhase::Recording, EnginePhase::Processing,
                              EnginePhase::Transcribing}) {
        vormel::testing::enter_phase(*world.state->phase, phase);
        EXPECT_EQ(engine_status(*world.state).recording, phase != EnginePhase::Idle)
            << static_cast<int>(phase);
    }
    world.state->phase->reset();
}

TEST(EngineStatus, ABusyOrPoisonedSlotCountsAsLoadedWithoutWaiting) {
    World world;
    auto slot = world.state->slots().recognizer;
    {
        auto held = slot->lock();
        // Asked from another thread while this one holds the slot, as during a decode.
        bool loaded = false;
        std::thread([&] { loaded = engine_status(*world.state).recognizer_loaded; }).join();
        EXPECT_TRUE(loaded);
    }
    EXPECT_FALSE(engine_status(*world.state).recognizer_loaded);
    try {
        auto held = slot->lock();
        throw std::runtime_error("a build that blew up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(engine_status(*world.state).recognizer_loaded);
}

TEST(EngineStatus, TheRecognizerStaysLoadedAfterADictation) {
    World world;
    ASSERT_TRUE(world.start().has_value());
    ASSERT_TRUE(world.host->wait_until_played());
    ASSERT_TRUE(world.stop().has_value());
    EXPECT_EQ(engine_status(*world.state), (EngineStatus{true, true, false}));
}

}  // namespace
