// engine_status: never waits for the recognizer slot, and reports the model store as it stands.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/session/session.h"
#include "engine/support/engine_world.h"

namespace {

using engine_world::World;
using vormel::engine::engine_status;
using vormel::engine::EngineStatus;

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
    for (int phase = 0; phase <= 3; ++phase) {
        world.state->phase->store(static_cast<std::uint8_t>(phase));
        EXPECT_EQ(engine_status(*world.state).recording, phase != 0) << phase;
    }
    world.state->phase->store(0);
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
