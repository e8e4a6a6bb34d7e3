// The engine's state without the engine: the updater reads only its phase byte.
#include "engine/engine.h"

namespace vormel::engine {

struct EngineSlots {};

EngineState::EngineState(EngineServices services)
    : services_(std::move(services)), slots_(std::make_unique<EngineSlots>()) {}
EngineState::~EngineState() = default;

}  // namespace vormel::engine
