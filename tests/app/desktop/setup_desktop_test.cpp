// The main window of the application with its real web UI on the GTK backend, on a computer
// that has never run it: the page decides its view from the real commands, and the model step
// downloads the fixture model from an HTTPS server on 127.0.0.1 until it is ready.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/desktop/dictation_world.h"
#include "assets/assets.h"
#include "framework/global_shortcut/x_keys.h"
#include "framework/gtk/desktop.h"
#include "framework/gtk/x_display.h"
#include "model_download/download_fixture.h"
#include "model_download/model_download.h"
#include "support/desktop_app.h"
#include "support/https_test_server.h"
#include "support/temp_dir.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;
using nlohmann::json;
namespace model_download = vormel::model_download;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;
using vormel::testing::read_file;

// Asks the page what it shows; the answer comes back through the test's "report" command.
constexpr const char* kLook = R"((async () => {
  const bridge = window.__VORMEL__;
  const outcome = (p) => p.then((value) => ({ resolved: value }), (error) => ({ rejected: String(error) }));
  const proceed = [...document.querySelectorAll("[data-step] main button")].find(
    (b) => b.textContent === "Continue");
  await bridge.invoke("report", {
    step: document.querySelector("[data-step]")?.dataset.step ?? null,
    line: document.querySelector("[data-testid=model-status-line]")?.textContent ?? null,
    status: document.querySelector("[data-step] main [role=status]")?.textContent ?? null,
    alert: document.querySelector("[role=alert]")?.textContent ?? null,
    continueEnabled: proceed ? !proceed.disabled : null,
    engine: await outcome(bridge.invoke("engine_status")),
    microphone: await outcome(bridge.invoke("microphone_status")),
    accessibility: await outcome(bridge.invoke("accessibility_status")),
  });
})())";

// Starts recording a shortcut on the shortcut step: the recorder button focused and clicked.
constexpr const char* kStartRecording = R"((async () => {
  const button = [...document.querySelectorAll("[data-step] main button")].find(
    (b) => b.textContent === "Record a custom shortcut");
  button?.focus();
  button?.click();
  await new Promise((resolve) => setTimeout(resolve, 0));
  await window.__VORMEL__.invoke("report", { recording: button?.getAttribute("aria-pressed") ?? null });
})())";

// What the native side holds now: the stored shortcut and whether a dictation runs.
constexpr const char* kShortcutAndPhase = R"((async () => {
  const bridge = window.__VORMEL__;
  const settings = await bridge.invoke("get_settings");
  const engine = await bridge.invoke("engine_status");
  await bridge.invoke("report", {
    accelerator: settings?.dictation?.shortcut?.accelerator ?? null,
    recording: engine?.recording ?? null,
    keycap: document.querySelector("[data-testid=shortcut-keycap]")?.textContent ?? null,
  });
})())";

class SetupOnGtk : public ::testing::Test {
  protected:
    void SetUp() override {
        json routes = json::object();
        std::uint64_t total = 0;
        for (auto [role, name] : {std::pair{"encoder", "encoder.onnx"},
                                  {"decoder", "decoder.onnx"},
                                  {"joiner", "joiner.onnx"},
                                  {"tokens", "tokens.txt"}}) {
            const std::filesystem::path file = std::filesystem::path(VORMEL_FIXTURE_DIR) / name;
            files_.push_back({role, name, read_file(file), server_.url(std::string("/m/") + name)});
            routes[std::string("/m/") + name] = {{"file", file.string()}};
            total += files_.back().content.size();
        }
        routes["/models.json"] = {
            {"body", model_download::testing::manifest_json(
                         std::string(model_download::kDefaultModelId), files_, total)
                         .dump()}};
        server_.set_routes(routes);
    }

    // The real commands, with the model commands fetching from the test's server.
    vormel::commands::Services services() const {
        model_download::DownloadOptions models;
        models.connection.manifest_url = server_.url("/models.json");
        models.connection.ca_file = vormel::testing::TestPki::shared().ca_file.string();
        models.pinned = {};
        return {.permissions = nullptr, .models = models};
    }

    // Looks at the main page until `holds` is true of what it shows, or a generous deadline.
    std::optional<json> look_until(App app, const std::function<bool(const json&)>& holds) {
        const auto until = std::chrono::steady_clock::now() + 120s;
        std::optional<json> last;
        while (std::chrono::steady_clock::now() < until) {
            if (auto main = app.get_window("main"); main && main->eval(kLook)) {
                // A page still loading never answers: it is asked again.
                if (auto seen = desktop_.reports().take(1s)) {
                    last = seen;
                    if (holds(*seen))
                        return seen;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        ADD_FAILURE() << "the page never showed what was expected; last seen: "
                      << (last ? last->dump() : "nothing");
        return std::nullopt;
    }

    vormel::testing::HttpsServer server_;
    std::vector<model_download::testing::TestFile> files_;
    vormel::testing::DesktopApp desktop_{vormel::assets::asset_table(), services()};
};

TEST_F(SetupOnGtk, FreshComputerOpensAtTheDecidedStepAndTheModelStepDownloadsUntilReady) {
    desktop_.run([&](App app) {
        // Decided: a step is shown (nothing is drawn before the decision).
        auto decided = look_until(app, [](const json& seen) { return !seen["step"].is_null(); });
        ASSERT_TRUE(decided);
        // This desktop grants both: no gate on the microphone, and X11 with XTest types for us.
        EXPECT_EQ(decided->at("microphone"), json({{"resolved", "granted"}})) << *decided;
        EXPECT_EQ(decided->at("accessibility"), json({{"resolved", "granted"}})) << *decided;
        const json& engine = decided->at("engine");
        if (engine.contains("resolved")) {
            // The fixture model is not installed yet: the model step. (What the page reads of the
            // engine now may already say ready: the step downloads the small fixture at once.)
            EXPECT_EQ(decided->at("step"), "7") << *decided;
        } else {
            // A rejected check opens the assistant at its first step; the native side then
            // sends the window to the model step, as it does when a start lacks the model.
            EXPECT_EQ(decided->at("step"), "1") << *decided;
            ASSERT_TRUE(app.emit("setup://open-step", 7).has_value());
        }

        auto ready = look_until(app, [](const json& seen) {
            return seen["step"] == "7" && seen["line"] == "Model ready";
        });
        ASSERT_TRUE(ready);
        EXPECT_EQ(ready->at("continueEnabled"), true) << *ready;
        if (ready->at("engine").contains("resolved")) {
            EXPECT_EQ(ready->at("engine")["resolved"].value("modelReady", false), true);
        }

        // Installed where the application keeps its models, every file from the server.
        std::size_t fetched = 0;
        for (const json& request : server_.requests())
            fetched += request.value("path", "").starts_with("/m/") ? 1 : 0;
        EXPECT_EQ(fetched, files_.size());
    });
}

// No sound server (nothing listens where the client looks): the microphone is not granted, the
// assistant opens at its step and says what is missing, and a start says so in the page's words
// rather than the engine's.
TEST_F(SetupOnGtk, WithoutASoundServerTheMicrophoneIsMissingAndAStartSaysSo) {
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vormel-no-server", 1);
    desktop_.run([&](App app) {
        auto decided = look_until(app, [](const json& seen) { return !seen["step"].is_null(); });
        ASSERT_TRUE(decided);
        EXPECT_EQ(decided->at("microphone"), json({{"resolved", "unsupported"}})) << *decided;
        EXPECT_EQ(decided->at("step"), "3") << *decided;
        auto step = look_until(app, [](const json& seen) { return seen["status"].is_string(); });
        ASSERT_TRUE(step);
        EXPECT_EQ(step->at("status"),
                  "No microphone found: start the sound server and connect an input device, "
                  "then return here.")
            << *step;
        EXPECT_EQ(step->at("continueEnabled"), false) << *step;

        ASSERT_TRUE(app.emit("setup://open-step", 8).has_value());
        ASSERT_TRUE(look_until(app, [](const json& seen) { return seen["step"] == "8"; }));
        auto main = app.get_window("main");
        ASSERT_TRUE(main);
        ASSERT_TRUE(main->eval(R"([...document.querySelectorAll("button")]
            .find((b) => b.textContent === "Start Dictating")?.click())"));
        auto refused = look_until(app, [](const json& seen) { return seen["alert"].is_string(); });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->at("alert"),
                  "Vormel could not record: check the sound server and the input device.")
            << *refused;
    });
    ::unsetenv("PULSE_SERVER");
}

// The keys that record a shortcut are still held when it is registered: they do not start a
// dictation, and the next press of the new shortcut does.
TEST_F(SetupOnGtk, AShortcutRecordedFromHeldKeysDoesNotFireOnThoseKeys) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "runs inside the private world";
    ASSERT_TRUE(vormel::test_support::install_fixture_model(
        VORMEL_FIXTURE_DIR, std::filesystem::path(data) / "com.quenstrallow.vormel" / "models"));
    desktop_.run([&](App app) {
        // With the model installed the page may show its home view: it is sent to the step
        // once it answers, as the tray does.
        ASSERT_TRUE(look_until(app, [&](const json& seen) {
            if (seen["step"] == "5")
                return true;
            (void)app.emit("setup://open-step", 5);
            return false;
        }));

        XDisplay x;
        ASSERT_TRUE(x.connected());
        XWindowId main = 0;
        ASSERT_TRUE(vormel::test_support::eventually(
            [&] { return (main = x.find_shown_by_class(program_invocation_short_name)) != 0; },
            5s));
        x.raise_and_focus(main);
        ASSERT_TRUE(vormel::test_support::eventually([&] { return x.focus_within(main); }, 5s));

        ASSERT_TRUE(app.get_window("main")->eval(kStartRecording));
        const auto started = desktop_.reports().take(10s);
        ASSERT_TRUE(started);
        ASSERT_EQ(started->at("recording"), "true") << *started;

        // Held past the server's repeat delay (660 ms here): the repeats come after the new
        // shortcut is grabbed.
        vormel::test_support::XKeys keys;
        ASSERT_TRUE(keys.connected());
        keys.down("ctrl");
        keys.down("alt");
        keys.down("v");
        std::this_thread::sleep_for(900ms);
        keys.up("v");
        keys.up("alt");
        keys.up("ctrl");

        auto probe = [&] {
            std::optional<json> seen;
            if (app.get_window("main")->eval(kShortcutAndPhase))
                seen = desktop_.reports().take(10s);
            return seen;
        };
        std::optional<json> seen;
        ASSERT_TRUE(vormel::test_support::eventually(
            [&] {
                seen = probe();
                return seen && seen->at("accelerator") == "Control+Alt+V";
            },
            20s))
            << (seen ? seen->dump() : "no answer");
        EXPECT_EQ(seen->at("recording"), false) << "the recording keys started a dictation";

        // One press of the new shortcut: it starts a dictation, not stops one the recording
        // keys started.
        keys.press({"ctrl", "alt", "v"});
        ASSERT_TRUE(vormel::test_support::eventually(
            [&] {
                seen = probe();
                return seen && seen->at("recording") == true;
            },
            20s))
            << (seen ? seen->dump() : "no answer");
        keys.press({"ctrl", "alt", "v"});
        EXPECT_TRUE(vormel::test_support::eventually(
            [&] {
                seen = probe();
                return seen && seen->at("recording") == false;
            },
            30s))
            << (seen ? seen->dump() : "no answer");
    });
}

}  // namespace
