#include "engine/engine.h"
#include "engine/pipeline/pipeline.h"
#include "engine/session/session.h"

namespace vormel::engine {

EngineState::EngineState(EngineServices services)
    : services_(std::move(services)), slots_(std::make_unique<EngineSlots>()) {
    if (!services_.recognizers)
        services_.recognizers = pipeline::sherpa_recognizers();
    slots_->recognizers = services_.recognizers;
}

// The slot's session is dropped here; that stops its capture.
EngineState::~EngineState() = default;

framework::Json EngineStatus::to_json() const {
    framework::Json out = framework::Json::object();
    out["modelReady"] = model_ready;
    out["recognizerLoaded"] = recognizer_loaded;
    out["recording"] = recording;
    return out;
}

EngineStatus engine_status(const EngineState& state) {
    EngineStatus status;
    {
        auto slot = state.slots().recognizer->try_lock();
        // Busy means it is being built or used; poisoned means one was there.
        status.recognizer_loaded = slot ? **slot != nullptr : true;
    }
    status.recording = state.phase->load() != EnginePhase::Idle;
    status.model_ready = pipeline::default_model().has_value();
    return status;
}

}  // namespace vormel::engine
