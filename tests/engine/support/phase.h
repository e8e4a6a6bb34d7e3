// Brings a test's phase byte to the phase it needs, by the moves the engine itself makes.
#pragma once

#include <gtest/gtest.h>

#include "engine/phase.h"

namespace vormel::testing {

inline void enter_phase(engine::PhaseByte& phase, engine::EnginePhase wanted) {
    using engine::EnginePhase;
    phase.reset();
    if (wanted == EnginePhase::Idle)
        return;
    ASSERT_TRUE(phase.move(EnginePhase::Idle, EnginePhase::Recording));
    if (wanted != EnginePhase::Recording)
        ASSERT_TRUE(phase.move(EnginePhase::Recording, wanted));
}

}  // namespace vormel::testing
