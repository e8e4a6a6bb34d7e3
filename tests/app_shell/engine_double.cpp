#include "app_shell/engine_double.h"

#include <atomic>
#include <mutex>

#include "engine/engine.h"

namespace vormel::engine {

struct EngineSlots {};

namespace {
std::mutex g_mutex;
scripted::Toggle g_toggle;
std::atomic<int> g_calls{0};
}  // namespace

EngineState::EngineState(EngineServices services)
    : services_(std::move(services)), slots_(std::make_unique<EngineSlots>()) {}
EngineState::~EngineState() = default;

EnginePhase engine_phase(const framework::App& app) {
    return static_cast<EnginePhase>(app.state<EngineState>()->phase->load());
}

std::expected<void, std::string> toggle_dictation(const framework::App& app) {
    ++g_calls;
    scripted::Toggle toggle;
    {
        std::lock_guard lock(g_mutex);
        toggle = g_toggle;
    }
    if (!toggle)
        return std::unexpected(std::string("no scripted toggle"));
    return toggle(app);
}

namespace scripted {
void script_toggle(Toggle toggle) {
    std::lock_guard lock(g_mutex);
    g_toggle = std::move(toggle);
}
int toggle_calls() {
    return g_calls.load();
}
}  // namespace scripted

}  // namespace vormel::engine
