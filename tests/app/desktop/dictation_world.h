// The real program dictating on the private desktop, driven as a user drives it: the fixture
// model installed the way a finished download leaves it, a text window of another process with
// the keyboard focus, the shortcut pressed through XTest, speech played into the virtual
// microphone. Shared by the end-to-end test and the latency benchmark.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard/text_window_client.h"

namespace vormel::test_support {

// Copies the generated TDT fixture into `models_root` as the default model with its
// installation record; false with a message on standard error when something is missing.
// With `words` (no spaces in them), the model's two words ("hello", "world") are spelt as given
// instead: its tokens table says so, and the recognizer reads it from there.
bool install_fixture_model(const std::filesystem::path& fixture_dir,
                           const std::filesystem::path& models_root,
                           const std::pair<std::string, std::string>& words = {});

// Speech made with espeak-ng, trimmed so that the file ends where the speech ends; `pause`
// seconds of silence and the same words again when `twice`.
std::filesystem::path make_speech(const std::filesystem::path& dir, const std::string& words,
                                  bool twice, double pause_seconds = 1.5);

// Plays `wav` into the virtual microphone and returns when the sound server has played it.
bool play_into_microphone(const std::filesystem::path& wav);

// Presses and releases `keys` (xdotool syntax, "alt+space") through XTest.
bool press_keys(const std::string& keys);

// The tray menu as a desktop panel reads it over D-Bus: the status line, or nothing while the
// tray is not on the bus.
std::optional<std::string> tray_status();
// Clicks the tray menu's item with that label, as a panel does.
bool tray_click(const std::string& label);

// A started program whose standard error goes to a file; killed and reaped when dropped.
class Program {
  public:
    Program(const std::filesystem::path& program, const std::filesystem::path& log);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    bool started() const { return pid_ > 0; }
    bool running();
    std::string log() const;
    // The wait status once it has ended, or nothing after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);

  private:
    int pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_;
};

// Waits until `ready` holds, polling every 20 ms; false after `limit`.
template <class F>
bool eventually(F&& ready, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (ready())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ready();
}

}  // namespace vormel::test_support
