#include "app_shell/engine_double.h"

#include <atomic>
#include <mutex>

#include "engine/engine.h"

namespace vormel::engine {

namespace {
std::mutex g_mutex;
scripted::Toggle g_toggle;
std::atomic<int> g_calls{0};
}  // namespace

namespace scripted {

std::expected<void, std::string> toggle(const framework::App& app) {
    ++g_calls;
    Toggle next;
    {
        std::lock_guard lock(g_mutex);
        next = g_toggle;
    }
    if (!next)
        return std::unexpected(std::string("no scripted toggle"));
    return next(app);
}

void script_toggle(Toggle toggle) {
    std::lock_guard lock(g_mutex);
    g_toggle = std::move(toggle);
}
int toggle_calls() {
    return g_calls.load();
}
}  // namespace scripted

}  // namespace vormel::engine
