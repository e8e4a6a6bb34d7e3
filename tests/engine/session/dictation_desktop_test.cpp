// A real dictation: speech played into the private world's virtual microphone is captured from
// PulseAudio, recognised by sherpa-onnx with the fixture model installed under the application's
// data directory, and typed; started and stopped through the commands, as a page does it.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "engine/pipeline/pipeline.h"
#include "engine/session/session.h"
#include "framework/headless/headless.h"
#include "model_download/store.h"
#include "platform/audio/audio_input.h"
#include "platform/keyboard/fake_keyboard.h"
#include "platform/permissions/permissions.h"
#include "settings/settings_store.h"
#include "shell_calls/shell_calls.h"

namespace {

namespace fs = std::filesystem;
namespace store = vormel::model_download::store;
using nlohmann::json;
using vormel::framework::InvokeResult;

const fs::path kFixture = fs::path(VORMEL_FIXTURES_DIR) / "tiny-nemo-tdt";

// What the engine reported, in order: shell calls and page events.
class Shell final : public vormel::shell_calls::Shell {
  public:
    void on_engine_phase(const vormel::framework::App&, std::string_view phase) override {
        add("phase " + std::string(phase));
    }
    void set_last_error(const vormel::framework::App&, std::optional<std::string> e) override {
        add("last_error " + e.value_or("none"));
    }
    void refresh_menu(const vormel::framework::App&) override {}
    void clear_recording_started(const vormel::framework::App&) override {}
    void show_hud(const vormel::framework::App&, vormel::shell_calls::HudPhase p) override {
        add("hud " + std::string(vormel::shell_calls::to_string(p)));
    }
    void hide_hud(const vormel::framework::App&) override { add("hud hidden"); }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

void install_fixture(const fs::path& models_root) {
    const fs::path dir = models_root / std::string(vormel::engine::pipeline::kDefaultModelId);
    fs::create_directories(dir);
    store::Sentinel record;
    record.id = std::string(vormel::engine::pipeline::kDefaultModelId);
    record.version = "1";
    record.completed_at = "1700000000";
    record.model_type = "nemo_transducer";
    record.features = {16000, 80, "per_feature"};
    for (const auto& [role, name] : {std::pair{"encoder", "encoder.onnx"},
                                     {"decoder", "decoder.onnx"},
                                     {"joiner", "joiner.onnx"},
                                     {"tokens", "tokens.txt"}}) {
        fs::copy_file(kFixture / name, dir / name);
        record.files.push_back({role, name, fs::file_size(dir / name), ""});
    }
    ASSERT_TRUE(store::write_sentinel(dir, record).has_value());
}

TEST(DictationDesktop, SpeechFromTheMicrophoneIsTypedAndTheDictationEndsDone) {
    ASSERT_NE(std::getenv("VORMEL_WORLD"), nullptr) << "run inside tests/support/private-world";
    auto backend = std::make_shared<vormel::framework::headless::HeadlessBackend>();
    auto permissions = vormel::platform::permissions::linux_permissions();
    auto app = vormel::framework::App::create(
        backend,
        {.product_name = "Vormel",
         .version = "0.1.6",
         .bundle_identifier = "com.quenstrallow.vormel",
         .window_class = {},
         .window_icons = {},
         .main_window = std::nullopt,
         .access_check = {},
         .assets = {}},
        vormel::commands::invoke_handler({.permissions = permissions}));
    vormel::framework::WindowOptions main;
    main.label = "main";
    ASSERT_TRUE(app.create_window(main).has_value());

    // The setup hook's steps up to the engine, with a recording keyboard and shell.
    app.manage<vormel::settings::SettingsState>(
        vormel::settings::SettingsState::load(app.app_config_dir().value() / "settings.json"));
    store::init(app.app_data_dir());
    install_fixture(*store::models_root());
    auto shell = std::make_shared<Shell>();
    app.manage<vormel::shell_calls::ShellLink>(vormel::shell_calls::ShellLink{shell});
    auto keyboard = std::make_shared<vormel::platform::keyboard::FakeKeyboard>();
    app.manage<vormel::engine::EngineState>(vormel::engine::EngineServices{
        .audio = vormel::platform::audio::default_host(),
        .permissions = permissions,
        .keyboard = keyboard,
        .recognizers = vormel::engine::pipeline::sherpa_recognizers(fs::path(VORMEL_ASR_PROBE)),
    });

    const auto pump_until = [&](const std::function<bool()>& done, std::chrono::seconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            backend->run_pending();
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    const auto call = [&](const std::string& name) {
        auto reply = backend->invoke("main", name, json::object());
        EXPECT_TRUE(pump_until(
            [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            std::chrono::seconds(60)))
            << name;
        return reply.get();
    };
    const auto events = [&] {
        std::vector<std::string> out;
        const auto window = backend->window("main");
        for (const auto& e : window->events)
            out.push_back(e.event + " " + e.payload.dump());
        return out;
    };

    EXPECT_EQ(call("engine_status"),
              (InvokeResult{
                  true, json::parse(
                            R"({"modelReady":true,"recognizerLoaded":false,"recording":false})")}));
    ASSERT_EQ(call("start_dictation"), (InvokeResult{true, json(nullptr)}));

    const fs::path wav = fs::path(std::getenv("VORMEL_WORLD")) / "speech.wav";
    ASSERT_EQ(std::system(("espeak-ng -w '" + wav.string() + "' 'hello world'").c_str()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(std::system(("paplay -d vspk '" + wav.string() + "'").c_str()), 0);
    // The segment ends after 650 ms of quiet; it is recognised, typed, and the engine listens
    // again. (A stop before that would catch the segment in processing.)
    ASSERT_TRUE(pump_until([&] { return events().size() >= 4; }, std::chrono::seconds(60)))
        << keyboard->text();
    ASSERT_EQ(call("stop_dictation"), (InvokeResult{true, json(nullptr)}));
    backend->run_pending();

    const std::vector<std::string> expected = {
        R"(engine://state {"phase":"recording"})",       R"(engine://state {"phase":"processing"})",
        R"(engine://transcript {"text":"Hello world"})", R"(engine://state {"phase":"recording"})",
        R"(engine://state {"phase":"transcribing"})",    R"(engine://state {"phase":"done"})",
    };
    EXPECT_EQ(events(), expected);
    const std::vector<std::string> shell_calls = {
        "phase recording", "hud listening", "last_error none",    "hud transcribing",
        "phase recording", "hud listening", "phase transcribing", "hud transcribing",
        "phase done",      "hud hidden"};
    EXPECT_EQ(shell->calls(), shell_calls);
    EXPECT_EQ(keyboard->text(), "Hello world");
    EXPECT_EQ(call("engine_status").value["recognizerLoaded"], true);
}

}  // namespace
