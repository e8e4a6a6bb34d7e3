// The model commands as a page calls them, against a real HTTPS server on 127.0.0.1.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "framework/headless/headless.h"
#include "model_download/download_fixture.h"
#include "model_download/store.h"
#include "platform/permissions/fake_permissions.h"
#include "support/https_test_server.h"

namespace {

using namespace std::chrono_literals;
namespace framework = vormel::framework;
namespace model_download = vormel::model_download;
using vormel::testing::HttpsServer;
using vormel::testing::TempDir;
using vormel::testing::TestPki;
using vormel::testing::write_file;

// The dispatcher on the headless backend, its model commands pointed at a loopback server.
struct Page {
    explicit Page(model_download::DownloadOptions options) {
        app.emplace(framework::App::create(
            backend, {},
            vormel::commands::invoke_handler(
                {.permissions = std::make_shared<vormel::platform::permissions::FakePermissions>(),
                 .models = std::move(options)})));
        framework::WindowOptions main;
        main.label = "main";
        EXPECT_TRUE(app->create_window(main));
    }
    // The reply of an asynchronous command, with the main thread kept running meanwhile.
    framework::InvokeResult call(const std::string& command) {
        auto reply = backend->invoke("main", command, nlohmann::json::object());
        for (int i = 0; i < 3000 && reply.wait_for(0ms) != std::future_status::ready; ++i) {
            backend->run_pending();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(reply.wait_for(0ms), std::future_status::ready) << command;
        backend->run_pending();
        return reply.get();
    }
    std::shared_ptr<framework::headless::HeadlessBackend> backend =
        std::make_shared<framework::headless::HeadlessBackend>();
    std::optional<framework::App> app;
};

TEST(ModelCommands, StatusThenDownloadThenStatusAsAPageSeesThem) {
    TempDir data;
    model_download::store::init(data.path());
    ASSERT_EQ(model_download::store::models_root(), data.path() / "models");

    HttpsServer server;
    TempDir content;
    std::vector<model_download::testing::TestFile> files = {
        {"encoder", "encoder.onnx", "encoder bytes", ""},
        {"decoder", "decoder.onnx", "decoder bytes!", ""},
        {"joiner", "joiner.onnx", "joiner", ""},
        {"tokens", "tokens.txt", "<blk> 0\n", ""},
    };
    nlohmann::json routes = nlohmann::json::object();
    std::uint64_t total = 0;
    for (auto& f : files) {
        write_file(content.path() / f.path, f.content);
        routes["/files/" + f.path] = {{"file", (content.path() / f.path).string()}};
        f.url = server.url("/files/" + f.path);
        total += f.content.size();
    }
    routes["/models.json"] = {
        {"body", model_download::testing::manifest_json("test-model", files, total).dump()}};
    server.set_routes(routes);

    model_download::DownloadOptions options;
    options.connection.manifest_url = server.url("/models.json");
    options.connection.ca_file = TestPki::shared().ca_file.string();
    options.pinned = {};
    Page page(options);

    const auto before = page.call("model_status");
    ASSERT_TRUE(before.ok) << before.value;
    EXPECT_EQ(before.value.dump(),
              R"({"state":"absent","id":"test-model","bytesPresent":0,"totalSize":)" +
                  std::to_string(total) + "}");

    const auto downloaded = page.call("download_model");
    ASSERT_TRUE(downloaded.ok) << downloaded.value;
    EXPECT_TRUE(downloaded.value.is_null());
    // The page hears the download's events in order, with the keys in the order they were sent.
    const auto events = page.backend->window("main")->events;
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().event, "model-download://state");
    EXPECT_TRUE(events.front().payload.dump().starts_with(R"({"phase":"connecting")"))
        << events.front().payload.dump();
    EXPECT_EQ(events.back().event, "model-download://state");
    EXPECT_TRUE(events.back().payload.dump().starts_with(R"({"phase":"done")"))
        << events.back().payload.dump();

    const auto after = page.call("model_status");
    ASSERT_TRUE(after.ok) << after.value;
    EXPECT_EQ(after.value["state"], "present") << after.value;
    EXPECT_EQ(after.value["bytesPresent"], total);
}

TEST(ModelCommands, CancelRepliesAtOnceAndRaisesTheFlag) {
    Page page({});
    model_download::cancel_flag().store(false);
    auto reply = page.backend->invoke("main", "cancel_model_download", nlohmann::json::object());
    ASSERT_EQ(reply.wait_for(0ms), std::future_status::ready);
    EXPECT_TRUE(reply.get().value.is_null());
    EXPECT_TRUE(model_download::cancel_flag().load());
}

}  // namespace
