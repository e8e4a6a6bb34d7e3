// The four dictation commands through the dispatcher, as a page calls them.
#include <gtest/gtest.h>

#include "app/commands.h"
#include "engine/support/engine_world.h"

namespace {

using engine_world::World;
using nlohmann::json;
using vormel::engine::EnginePhase;
using vormel::framework::InvokeResult;

struct CommandWorld : World {
    CommandWorld()
        : World(engine_world::microphone(1),
                vormel::commands::invoke_handler({.permissions = permissions_for_commands})) {}
    static inline std::shared_ptr<vormel::platform::permissions::FakePermissions>
        permissions_for_commands =
            std::make_shared<vormel::platform::permissions::FakePermissions>();

    InvokeResult call(const std::string& name) {
        auto reply = backend->invoke("main", name, json::object());
        EXPECT_TRUE(pump_until([&] {
            return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        })) << name;
        return reply.get();
    }
};

TEST(DictationCommands, StatusStartStopAndToggleAnswerAsTheirBodies) {
    CommandWorld world;
    EXPECT_EQ(world.call("engine_status"),
              (InvokeResult{
                  true, json::parse(
                            R"({"modelReady":true,"recognizerLoaded":false,"recording":false})")}));
    EXPECT_EQ(world.call("start_dictation"), (InvokeResult{true, json(nullptr)}));
    EXPECT_EQ(world.call("start_dictation"), (InvokeResult{false, json("busy")}));
    ASSERT_TRUE(world.host->wait_until_played());
    EXPECT_EQ(world.call("engine_status").value["recording"], true);
    EXPECT_EQ(world.call("stop_dictation"), (InvokeResult{true, json(nullptr)}));
    EXPECT_EQ(world.keyboard->text(), "Hello world");
    EXPECT_EQ(world.call("stop_dictation"), (InvokeResult{false, json("not-recording")}));

    // The toggle starts, and its second press hands the stop to a task and answers at once.
    EXPECT_EQ(world.call("toggle_dictation"), (InvokeResult{true, json(nullptr)}));
    EXPECT_NE(world.phase(), EnginePhase::Idle);
    EXPECT_EQ(world.call("toggle_dictation"), (InvokeResult{true, json(nullptr)}));
    ASSERT_TRUE(world.pump_until([&] { return world.phase() == EnginePhase::Idle; }));
    EXPECT_EQ(world.call("engine_status"),
              (InvokeResult{
                  true, json::parse(
                            R"({"modelReady":true,"recognizerLoaded":true,"recording":false})")}));
}

// The words go where the keyboard focus is: a start from the main window's page (its All Set
// page) takes that window out of the way, so the focus goes back to the window the user was
// in; a stop, or a start from elsewhere, leaves the windows as they are.
TEST(DictationCommands, AStartFromTheMainWindowStepsItAside) {
    CommandWorld world;
    vormel::framework::WindowOptions settings;
    settings.label = "settings";
    ASSERT_TRUE(world.app->create_window(settings).has_value());
    auto toggle_from = [&](const std::string& label) {
        auto reply = world.backend->invoke(label, "toggle_dictation", json::object());
        EXPECT_TRUE(world.pump_until(
            [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(reply.get(), (InvokeResult{true, json(nullptr)})) << label;
    };
    struct Case {
        std::string from;
        bool main_minimized;
    };
    for (const Case& c : {Case{"main", true}, Case{"settings", false}}) {
        SCOPED_TRACE(c.from);
        ASSERT_TRUE(world.app->get_window("main")->unminimize().has_value());
        world.backend->run_pending();
        toggle_from(c.from);
        ASSERT_NE(world.phase(), EnginePhase::Idle);
        EXPECT_EQ(world.backend->window("main")->minimized, c.main_minimized);
        EXPECT_FALSE(world.backend->window("settings")->minimized);
        // The stop, from the window that is shown again, leaves it shown.
        ASSERT_TRUE(world.app->get_window("main")->unminimize().has_value());
        world.backend->run_pending();
        toggle_from("main");
        ASSERT_TRUE(world.pump_until([&] { return world.phase() == EnginePhase::Idle; }));
        EXPECT_FALSE(world.backend->window("main")->minimized);
    }
}

}  // namespace
