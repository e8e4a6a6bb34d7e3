// What the engine's unit tests share: a models root with an installed (fake) default model, a
// shell that records the engine's reports in one timeline with the events the pages receive, a
// recognizer factory that counts its builds, and an application on the headless backend.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/pipeline/pipeline.h"
#include "framework/headless/headless.h"
#include "model_download/store.h"
#include "platform/audio/fake_input.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/keyboard/keyboard.h"
#include "platform/permissions/fake_permissions.h"
#include "platform/permissions/permissions.h"
#include "settings/settings_store.h"
#include "shell_calls/shell_calls.h"
#include "support/temp_dir.h"

namespace engine_world {

namespace fs = std::filesystem;
using vormel::engine::EngineError;
using vormel::framework::App;

inline std::string kModelId() {
    return std::string(vormel::engine::pipeline::kDefaultModelId);
}

// A models root, set once for the whole test program, holding a default model whose files have
// the recorded sizes; the files are not a real model (the recognizer is faked). Its tokens spell
// "sherpa", and a bpe.vocab beside them turns hotwords on.
class Models {
  public:
    static Models& instance() {
        static Models models;
        return models;
    }
    const fs::path& root() const { return root_; }
    fs::path dir() const { return root_ / kModelId(); }
    // Takes the model away (its folder renamed) or puts it back.
    void set_installed(bool installed) {
        const fs::path away = root_ / "away";
        if (installed && fs::exists(away))
            fs::rename(away, dir());
        else if (!installed && fs::exists(dir()))
            fs::rename(dir(), away);
    }
    void set_bpe_vocab(bool present) {
        const fs::path vocab = dir() / "bpe.vocab";
        if (present)
            std::ofstream(vocab) << "\xE2\x96\x81sherpa -1\n";
        else
            fs::remove(vocab);
    }

  private:
    Models() {
        vormel::model_download::store::init(data_.path());
        root_ = *vormel::model_download::store::models_root();
        fs::create_directories(dir());
        vormel::model_download::store::Sentinel record;
        record.id = kModelId();
        record.version = "1";
        record.completed_at = "1700000000";
        record.model_type = "nemo_transducer";
        record.features = {16000, 80, "per_feature"};
        const std::pair<const char*, std::string> files[] = {
            {"encoder", "encoder"},
            {"decoder", "decoder"},
            {"joiner", "joiner"},
            {"tokens", "<unk> 0\n\xE2\x96\x81hello 1\n\xE2\x96\x81sherpa 2\n<blk> 3\n"}};
        for (const auto& [role, bytes] : files) {
            const std::string name = std::string(role) + ".bin";
            std::ofstream(dir() / name, std::ios::binary) << bytes;
            record.files.push_back({role, name, bytes.size(), ""});
        }
        set_bpe_vocab(true);
        EXPECT_TRUE(vormel::model_download::store::write_sentinel(dir(), record).has_value());
    }
    vormel::testing::TempDir data_{"engine-models"};
    fs::path root_;
};

// One line per report, in the order the engine made them. Shell calls made off the main thread
// are recorded on it, behind the events posted before them, so the timeline keeps the order.
class RecordingShell final : public vormel::shell_calls::Shell {
  public:
    explicit RecordingShell(std::shared_ptr<vormel::framework::headless::HeadlessBackend> backend)
        : backend_(std::move(backend)) {}

    void on_engine_phase(const App& app, std::string_view phase) override {
        record(app, "phase " + std::string(phase));
    }
    void set_last_error(const App& app, std::optional<std::string> error) override {
        record(app, "last_error " + error.value_or("none"));
    }
    void refresh_menu(const App& app) override { record(app, "refresh_menu"); }
    void clear_recording_started(const App& app) override {
        record(app, "clear_recording_started");
    }
    void show_hud(const App& app, vormel::shell_calls::HudPhase phase) override {
        record(app, "hud " + std::string(vormel::shell_calls::to_string(phase)));
    }
    void hide_hud(const App& app) override { record(app, "hud hidden"); }

    // Shell calls and page events, merged: events read "event engine://state {...}".
    std::vector<std::string> timeline() const {
        std::vector<std::string> out;
        const auto window = backend_->window("main");
        const auto events =
            window ? window->events : std::vector<vormel::framework::headless::DeliveredEvent>{};
        std::lock_guard lock(mutex_);
        std::size_t next = 0;
        for (const auto& [call, events_before] : calls_) {
            for (; next < events_before && next < events.size(); ++next)
                out.push_back(event_line(events[next]));
            out.push_back(call);
        }
        for (; next < events.size(); ++next)
            out.push_back(event_line(events[next]));
        return out;
    }
    // The timeline's page events only.
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (auto& line : timeline()) {
            if (line.rfind("event ", 0) == 0)
                out.push_back(line);
        }
        return out;
    }
    std::size_t size() const { return timeline().size(); }

    // Runs on the calling thread at each shell call, before it is recorded (set it before the
    // engine runs), so a test can look at the engine at that very moment.
    std::function<void(const std::string& call)> on_call;

  private:
    static std::string event_line(const vormel::framework::headless::DeliveredEvent& e) {
        return "event " + e.event + " " + e.payload.dump();
    }
    void record(const App& app, std::string call) {
        if (on_call)
            on_call(call);
        auto note = [this, call = std::move(call)] {
            const auto window = backend_->window("main");
            std::lock_guard lock(mutex_);
            calls_.emplace_back(call, window ? window->events.size() : 0);
        };
        if (app.is_main_thread())
            note();
        else
            (void)app.run_on_main_thread(note);
    }
    std::shared_ptr<vormel::framework::headless::HeadlessBackend> backend_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::size_t>> calls_;
};

// Recognizers that decode to scripted texts; counts builds and decodes.
class FakeRecognizers final : public vormel::engine::pipeline::RecognizerFactory {
  public:
    struct Shared {
        std::mutex mutex;
        std::deque<std::expected<std::string, EngineError>> texts;  // empty: "hello world"
        std::vector<std::string> hotwords_seen;
        std::function<void()> during_decode;  // runs inside each decode (the slot is locked)
        std::optional<EngineError> build_error;
        std::atomic<int> builds{0};
        std::atomic<int> hotword_builds{0};
        std::atomic<int> decodes{0};
    };

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    void script(std::vector<std::expected<std::string, EngineError>> texts) {
        std::lock_guard lock(shared->mutex);
        shared->texts.assign(texts.begin(), texts.end());
    }

    std::expected<std::unique_ptr<vormel::engine::pipeline::SpeechRecognizer>, EngineError> build(
        const App&, const vormel::model_download::ResolvedModel&, bool hotwords) override {
        {
            std::lock_guard lock(shared->mutex);
            if (shared->build_error)
                return std::unexpected(*shared->build_error);
        }
        ++shared->builds;
        if (hotwords)
            ++shared->hotword_builds;
        return std::make_unique<Recognizer>(shared, hotwords);
    }

  private:
    class Recognizer final : public vormel::engine::pipeline::SpeechRecognizer {
      public:
        Recognizer(std::shared_ptr<Shared> shared, bool hotwords)
            : shared_(std::move(shared)), hotwords_(hotwords) {}
        bool hotwords() const override { return hotwords_; }
        std::expected<std::string, EngineError> decode(std::span<const float>,
                                                       std::string_view hotwords_text) override {
            ++shared_->decodes;
            std::function<void()> during;
            std::optional<std::expected<std::string, EngineError>> text;
            {
                std::lock_guard lock(shared_->mutex);
                shared_->hotwords_seen.emplace_back(hotwords_text);
                during = shared_->during_decode;
                if (!shared_->texts.empty()) {
                    text = std::move(shared_->texts.front());
                    shared_->texts.pop_front();
                }
            }
            if (during)
                during();
            return text.value_or(std::string("hello world"));
        }

      private:
        std::shared_ptr<Shared> shared_;
        bool hotwords_;
    };
};

// 20 ms mono float chunks at 16 kHz: a little silence, then for each utterance 0.4 s of tone and
// 0.8 s of silence, so that the segmenter cuts one segment per utterance.
inline std::vector<vormel::platform::audio::FakeBuffer> utterances(int count) {
    std::vector<vormel::platform::audio::FakeBuffer> buffers;
    auto push = [&](bool loud, int chunks) {
        for (int c = 0; c < chunks; ++c) {
            std::vector<float> chunk(320, 0.0f);
            if (loud) {
                for (std::size_t i = 0; i < chunk.size(); ++i)
                    chunk[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                                               16000.0f);
            }
            buffers.emplace_back(std::move(chunk));
        }
    };
    push(false, 10);
    for (int u = 0; u < count; ++u) {
        push(true, 20);
        push(false, 40);
    }
    return buffers;
}

inline vormel::platform::audio::FakeDeviceOptions microphone(int utterance_count) {
    vormel::platform::audio::FakeDeviceOptions options;
    options.config = {1, 16000, vormel::platform::audio::SampleFormat::F32, "float32le"};
    options.buffers = utterances(utterance_count);
    return options;
}

// An application on the headless backend with a "main" window, the settings, the recording
// shell and an engine on fakes. The test thread is the main thread.
class World {
  public:
    // With fake_model false the test has set the models root up itself.
    explicit World(vormel::platform::audio::FakeDeviceOptions mic = microphone(1),
                   vormel::framework::CommandHandler commands = {}, bool fake_model = true) {
        if (fake_model)
            Models::instance().set_installed(true);
        app.emplace(App::create(backend, {}, std::move(commands)));
        vormel::framework::WindowOptions main;
        main.label = "main";
        EXPECT_TRUE(app->create_window(main).has_value());
        app->manage<vormel::settings::SettingsState>(
            vormel::settings::SettingsState::load(dir_ / "settings.json"));
        app->manage<vormel::shell_calls::ShellLink>(vormel::shell_calls::ShellLink{shell});
        host = std::make_shared<vormel::platform::audio::FakeHost>(std::move(mic));
        app->manage<vormel::engine::EngineState>(vormel::engine::EngineServices{
            .audio = host,
            .permissions = permissions,
            .keyboard = keyboard,
            .recognizers = recognizers,
        });
        state = app->state<vormel::engine::EngineState>();
    }
    ~World() {
        // A dictation still running is stopped before the application goes.
        if (state && state->phase->load() != vormel::engine::EnginePhase::Idle)
            stop();
        state.reset();
    }

    vormel::engine::EnginePhase phase() const { return state->phase->load(); }

    // Runs main-thread work until `done` holds; false after the deadline.
    bool pump_until(const std::function<bool()>& done,
                    std::chrono::seconds deadline = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            backend->run_pending();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::expected<void, std::string> start() {
        return vormel::engine::start_dictation(*app, *state);
    }
    // stop_dictation on a thread of its own (it blocks), the main thread pumped meanwhile.
    std::expected<void, std::string> stop() {
        std::optional<std::expected<void, std::string>> result;
        std::atomic<bool> finished{false};
        std::thread stopper([&] {
            result = vormel::engine::stop_dictation(*app, *state);
            finished = true;
        });
        const bool ended = pump_until([&] { return finished.load(); }, std::chrono::seconds(60));
        stopper.join();
        EXPECT_TRUE(ended) << "stop_dictation did not end";
        backend->run_pending();
        return *result;
    }

    std::shared_ptr<vormel::framework::headless::HeadlessBackend> backend =
        std::make_shared<vormel::framework::headless::HeadlessBackend>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>(backend);
    std::shared_ptr<vormel::platform::permissions::FakePermissions> permissions =
        std::make_shared<vormel::platform::permissions::FakePermissions>();
    std::shared_ptr<vormel::platform::keyboard::FakeKeyboard> keyboard =
        std::make_shared<vormel::platform::keyboard::FakeKeyboard>();
    std::shared_ptr<FakeRecognizers> recognizers = std::make_shared<FakeRecognizers>();
    std::shared_ptr<vormel::platform::audio::FakeHost> host;
    std::optional<App> app;
    std::shared_ptr<vormel::engine::EngineState> state;

  private:
    vormel::testing::TempDir dir_{"engine-world"};
};

}  // namespace engine_world
