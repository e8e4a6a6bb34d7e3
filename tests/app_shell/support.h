// The shell on the headless backend: settings from a real file, an engine state whose phase the
// test sets, and a clock the test steps.
#pragma once

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app_shell/app_shell.h"
#include "app_shell/engine_double.h"
#include "engine/engine.h"
#include "engine/support/phase.h"
#include "framework/fixture.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace vormel::app_shell::testing {

using namespace std::chrono_literals;

// Time that moves only when the test says; sleepers wake once it has moved past their deadline.
class SteppedClock {
  public:
    ShellClock clock() const {
        return ShellClock{[state = state_] {
                              std::lock_guard lock(state->mutex);
                              return state->now;
                          },
                          [state = state_](std::chrono::nanoseconds duration) {
                              std::unique_lock lock(state->mutex);
                              const auto deadline = state->now + duration;
                              ++state->sleepers;
                              state->changed.notify_all();
                              state->changed.wait(lock, [&] { return state->now >= deadline; });
                              --state->sleepers;
                              state->changed.notify_all();
                          }};
    }
    void advance(std::chrono::nanoseconds by) {
        std::lock_guard lock(state_->mutex);
        state_->now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(by);
        state_->changed.notify_all();
    }
    int sleepers() const {
        std::lock_guard lock(state_->mutex);
        return state_->sleepers;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
        int sleepers = 0;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline framework::WindowOptions window_options(std::string label, bool visible = true) {
    framework::WindowOptions options;
    options.label = std::move(label);
    options.visible = visible;
    return options;
}

// An exception leaves the critical section: later lockers see the lock poisoned.
template <class T>
void poison(Guarded<T>& guarded) {
    try {
        auto held = guarded.lock();
        throw 1;
    } catch (int) {
    }
}

struct ShellWorld {
    // Registers settings (from `settings_json` when given) and the engine; the shell is left to
    // the test (start_shell).
    void register_states(const std::string& settings_json = "") {
        if (!settings_json.empty())
            std::ofstream(dir / "settings.json") << settings_json;
        h.app.manage<settings::SettingsState>(settings::SettingsState::load(dir / "settings.json"));
        h.app.manage<engine::EngineState>(engine::EngineServices{});
        h.app.manage<MenuToggle>(MenuToggle{&engine::scripted::toggle});
    }
    void start_shell(const std::string& settings_json = "") {
        register_states(settings_json);
        platform::setup(h.app, clock.clock());
    }
    void set_phase(engine::EnginePhase phase) {
        vormel::testing::enter_phase(*h.app.state<engine::EngineState>()->phase, phase);
    }
    AppShellState& shell() { return *h.app.state<AppShellState>(); }

    std::optional<framework::headless::TrayRecord> tray() const {
        return h.backend->tray(std::string(kTrayId));
    }
    framework::MenuItem item(std::string_view id) const {
        const auto record = tray();
        if (!record) {
            ADD_FAILURE() << "no tray";
            return {};
        }
        for (const auto& entry : record->menu.entries) {
            if (const auto* found = std::get_if<framework::MenuItem>(&entry);
                found && found->id == id)
                return *found;
        }
        ADD_FAILURE() << "no menu item " << id;
        return {};
    }
    std::string status() const { return item(kStatusItem).text; }

    // Runs main-thread work until `done` holds; false after a generous deadline.
    template <class F>
    bool pump_until(F&& done, std::chrono::seconds limit = 20s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            h.backend->run_pending();
            if (done())
                return true;
            std::this_thread::sleep_for(2ms);
        }
        h.backend->run_pending();
        return done();
    }

    vormel::testing::TempDir dir;
    framework::test_support::HeadlessApp h;
    SteppedClock clock;
};

class ShellFixture : public ::testing::Test, public ShellWorld {};

}  // namespace vormel::app_shell::testing
