// The real application in a desktop test: started as the program starts it, on the GTK backend,
// with the real command table behind one extra command, "report", through which its pages hand
// values to the test.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "app/lib.h"
#include "framework/gtk/desktop.h"
#include "platform/permissions/permissions.h"

namespace vormel::testing {

class DesktopApp {
  public:
    // Takes a call before the real table sees it; true when it answered.
    using Answer = std::function<bool(framework::Invoke&)>;

    // Serves `assets`; `services` without permissions gets the Linux ones.
    explicit DesktopApp(framework::AssetTable assets, commands::Services services = {},
                        Answer answer = {})
        : assets_(assets), services_(std::move(services)), answer_(std::move(answer)) {
        if (!services_.permissions)
            services_.permissions = platform::permissions::linux_permissions();
    }

    // Runs the application; `drive` runs on a thread of its own once the loop is ready, and the
    // application exits when it returns. A run longer than `limit`, or one that exits with
    // another code than 0, fails the test.
    void run(const std::function<void(framework::App)>& drive,
             std::chrono::seconds limit = std::chrono::seconds(240)) {
        auto backend = framework::gtk::create_backend();
        ASSERT_TRUE(backend.has_value()) << backend.error();
        auto builder = vormel_lib::builder(*backend, assets_);
        auto table = commands::invoke_handler(services_);
        builder.invoke_handler([this, table](framework::Invoke&& call) {
            if (call.command == "report") {
                reports_.put(call.args);
                call.reply.resolve(nullptr);
                return true;
            }
            if (answer_ && answer_(call))
                return true;
            return table(std::move(call));
        });
        std::thread driver;
        const int code = framework::test_support::run_on_gtk(
            builder,
            [&](framework::App app, framework::RunEvent& event) {
                if (event.kind != framework::RunEvent::Kind::Ready)
                    return;
                driver = std::thread([app, &drive] {
                    drive(app);
                    app.exit(0);
                });
            },
            limit);
        if (driver.joinable())
            driver.join();
        EXPECT_EQ(code, 0);
    }

    // What the pages sent through "report", in order; any thread.
    framework::test_support::Mailbox<nlohmann::json>& reports() { return reports_; }

  private:
    framework::AssetTable assets_;
    commands::Services services_;
    Answer answer_;
    framework::test_support::Mailbox<nlohmann::json> reports_;
};

}  // namespace vormel::testing
