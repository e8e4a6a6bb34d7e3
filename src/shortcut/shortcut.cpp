#include "shortcut/shortcut.h"

#include <future>
#include <memory>

#include <fmt/format.h>

#include "common/log.h"
#include "engine/engine.h"
#include "settings/settings_store.h"

namespace vormel::shortcut {

namespace {

namespace gs = framework::global_shortcut;
using framework::App;
using Outcome = std::expected<void, std::string>;

// Runs `work` on the main thread: at once when called there, otherwise posted and waited for.
template <class Work>
Outcome on_main_thread(const App& app, Work work) {
    if (app.is_main_thread())
        return work();
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto outcome = promise->get_future();
    auto posted = app.run_on_main_thread([promise, work] { promise->set_value(work()); });
    if (!posted)
        return std::unexpected(posted.error());
    try {
        return outcome.get();
    } catch (const std::future_error&) {
        return std::unexpected("the event loop has ended");  // the task was dropped unrun
    }
}

// Parses and registers; the error is what setup writes after "failed to register '{}': ".
Outcome parse_and_register(const App& app, std::string_view accelerator) {
    auto hotkey = gs::parse(accelerator);
    if (!hotkey)
        return std::unexpected(
            fmt::format("invalid shortcut '{}': {}", accelerator, hotkey.error()));
    return register_shortcut(app, *hotkey);
}

}  // namespace

bool same_shortcut(std::string_view a, std::string_view b) {
    if (a == b)
        return true;
    const auto first = gs::parse(a);
    const auto second = gs::parse(b);
    return first && second && *first == *second;
}

std::optional<std::string> canonical_label(std::string_view accelerator,
                                           std::string_view separator) {
    const auto hotkey = gs::parse(accelerator);
    if (!hotkey)
        return std::nullopt;
    std::string label = gs::describe(*hotkey);
    if (separator == "+")
        return label;
    // describe() joins the caps with "+"; no cap contains one.
    std::string out;
    for (std::size_t at = 0;;) {
        const std::size_t plus = label.find('+', at);
        out.append(label, at, plus == std::string::npos ? std::string::npos : plus - at);
        if (plus == std::string::npos)
            break;
        out.append(separator);
        at = plus + 1;
    }
    return out;
}

Outcome register_shortcut(const App& app, const gs::Hotkey& hotkey) {
    return on_main_thread(app, [app, hotkey]() -> Outcome {
        return app.state<gs::GlobalShortcut>()->register_hotkey(
            hotkey, [](App handler_app, const gs::Hotkey& key, const gs::ShortcutEvent& event) {
                handle_shortcut_event(handler_app, key, event);
            });
    });
}

Outcome unregister_shortcut(const App& app, const gs::Hotkey& hotkey) {
    return on_main_thread(app, [app, hotkey]() -> Outcome {
        return app.state<gs::GlobalShortcut>()->unregister(hotkey);
    });
}

void handle_shortcut_event(const App& app, const gs::Hotkey&, const gs::ShortcutEvent& event) {
    if (event.state != gs::ShortcutState::Pressed)
        return;
    // Off the main thread: a start asks the sound server, which may be slow to answer. Start
    // failures are reported by the engine and the tray themselves.
    engine::toggle_dictation_task(app);
}

void setup(const App& app) {
    const auto stored =
        app.state<settings::SettingsState>()->snapshot().dictation.shortcut.accelerator;
    const std::string accelerator = stored.value_or(std::string(kDefaultAccelerator));
    std::optional<std::string> registered;
    if (auto done = parse_and_register(app, accelerator)) {
        registered = accelerator;
    } else {
        log("shortcut: failed to register '{}': {}", accelerator, done.error());
        if (accelerator != kDefaultAccelerator) {
            if (parse_and_register(app, kDefaultAccelerator))
                registered = std::string(kDefaultAccelerator);
            else
                log("shortcut: default '{}' also failed to register", kDefaultAccelerator);
        }
    }
    App handle = app;
    handle.manage<ActiveShortcut>(std::move(registered));
}

Outcome set_shortcut(const App& app, ActiveShortcut& active, const std::string& accelerator) {
    auto held = active.text.lock();
    if (!held)
        return std::unexpected("active shortcut poisoned");
    std::optional<std::string>& current = **held;
    if (current && *current == accelerator)
        return {};
    auto hotkey = gs::parse(accelerator);
    if (!hotkey)
        return std::unexpected(
            fmt::format("invalid shortcut '{}': {}", accelerator, hotkey.error()));
    // The keys held already, spelt otherwise: registering them again would only be refused.
    if (current && same_shortcut(*current, accelerator)) {
        current = accelerator;
        return {};
    }
    if (auto done = register_shortcut(app, *hotkey); !done)
        return std::unexpected(fmt::format("shortcut conflict: could not register '{}': {}",
                                           accelerator, done.error()));
    if (current) {
        // The old one goes only now, so there is never a moment without a shortcut.
        if (auto old = gs::parse(*current))
            (void)unregister_shortcut(app, *old);
    }
    current = accelerator;
    return {};
}

}  // namespace vormel::shortcut
