#include "framework/builder.h"

#include <gtest/gtest.h>

#include "common/log.h"
#include "framework/headless/headless.h"

namespace {

using namespace vormel::framework;
using Kind = RunEvent::Kind;

Context with_main_window() {
    Context context;
    context.version = "0.1.6";
    WindowOptions main;
    main.label = "main";
    context.main_window = main;
    return context;
}

// Records the order of start-up steps and of run events.
class Recorder final : public Plugin {
  public:
    Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
    std::string_view name() const override { return name_; }
    std::expected<void, std::string> init(App app) override {
        log_.push_back("init " + name_ + (app.get_window("main") ? " with window" : ""));
        return {};
    }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST(Builder, PluginsInOrderThenMainWindowThenHookThenReadyOnce) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    std::vector<std::string> log;
    const int code =
        Builder(backend)
            .context(with_main_window())
            .plugin(std::make_unique<Recorder>("opener", log))
            .plugin(std::make_unique<Recorder>("autostart", log))
            .setup([&](App app) -> std::expected<void, std::string> {
                log.push_back(app.get_window("main") ? "hook with window" : "hook without window");
                return {};
            })
            .run([&](App app, RunEvent& event) {
                if (event.kind == Kind::Ready) {
                    log.push_back("ready");
                    app.exit(0);
                    app.exit(0);  // a second request changes nothing
                } else if (event.kind == Kind::Exit) {
                    log.push_back("exit");
                }
            });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"init opener", "init autostart", "hook with window",
                                             "ready", "exit"}));
}

TEST(Builder, PreventedCloseKeepsTheWindowAndAllowedCloseDestroysIt) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    std::vector<std::string> log;
    bool keep = true;
    Builder(backend).context(with_main_window()).run([&](App app, RunEvent& event) {
        switch (event.kind) {
            case Kind::Ready: {
                WindowOptions settings;
                settings.label = "settings";
                (void)app.create_window(settings);
                backend->request_close("settings");  // the callback prevents this one
                log.push_back(backend->window("settings") ? "kept" : "lost");
                keep = false;
                backend->request_close("settings");
                log.push_back(backend->window("settings") ? "kept" : "closed");
                app.exit(0);
                break;
            }
            case Kind::WindowCloseRequested:
                log.push_back("close requested " + event.label);
                if (keep)
                    event.prevent();
                break;
            default:
                break;
        }
    });
    EXPECT_EQ(log, (std::vector<std::string>{"close requested settings", "kept",
                                             "close requested settings", "closed"}));
}

TEST(Builder, ExitCodeAndPreventedExit) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    std::vector<std::optional<int>> requested;
    const int code =
        Builder(backend).context(with_main_window()).run([&](App app, RunEvent& event) {
            if (event.kind == Kind::Ready)
                app.exit(4);
            if (event.kind == Kind::ExitRequested) {
                requested.push_back(event.code);
                if (requested.size() == 1) {
                    event.prevent();
                    app.exit(3);
                }
            }
        });
    EXPECT_EQ(code, 3);
    EXPECT_EQ(requested, (std::vector<std::optional<int>>{4, 3}));
}

TEST(Builder, ClosingTheLastWindowRequestsAnExitWithoutCode) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    std::vector<std::string> log;
    const int code = Builder(backend).context(with_main_window()).run([&](App, RunEvent& event) {
        if (event.kind == Kind::Ready)
            backend->request_close("main");
        if (event.kind == Kind::ExitRequested)
            log.push_back(event.code ? "code" : "no code");
        if (event.kind == Kind::Exit)
            log.push_back("exit");
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(log, (std::vector<std::string>{"no code", "exit"}));
}

TEST(Builder, PostingAfterTheLoopEndedIsAnErrorAndQueuedWorkIsDropped) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    std::optional<App> kept;
    bool late_ran = false;
    Builder(backend).context(with_main_window()).run([&](App app, RunEvent& event) {
        if (event.kind == Kind::Ready) {
            kept = app;
            app.exit(0);
            (void)app.run_on_main_thread([&] {
                // The exit request was queued first, so this never runs.
                late_ran = true;
            });
        }
    });
    ASSERT_TRUE(kept.has_value());
    EXPECT_FALSE(late_ran);
    auto posted = kept->run_on_main_thread([] {});
    ASSERT_FALSE(posted.has_value());
    EXPECT_EQ(posted.error(), "the event loop has ended");
    auto emitted = kept->emit("x", nullptr);
    ASSERT_FALSE(emitted.has_value());
    EXPECT_EQ(emitted.error(), "the event loop has ended");
    EXPECT_FALSE(kept->get_window("main").has_value());
}

TEST(BuilderDeathTest, SetupHookFailureEndsTheProgramWithTheFrameworkText) {
    auto run = [] {
        Builder(std::make_shared<headless::HeadlessBackend>())
            .context(with_main_window())
            .setup([](App) -> std::expected<void, std::string> {
                return std::unexpected(std::string("resolve app_config_dir: no home"));
            })
            .run();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "^Failed to setup app: error encountered during setup hook: resolve "
                "app_config_dir: no home\n$");
}

class Failing final : public Plugin {
  public:
    std::string_view name() const override { return "updater"; }
    std::expected<void, std::string> init(App) override {
        return std::unexpected(std::string("bad key"));
    }
};

TEST(BuilderDeathTest, PluginFailureEndsTheProgramBeforeAnyWindow) {
    auto run = [] {
        Builder(std::make_shared<headless::HeadlessBackend>())
            .context(with_main_window())
            .plugin(std::make_unique<Failing>())
            .setup([](App) -> std::expected<void, std::string> {
                vormel::log_line("hook ran");
                return {};
            })
            .run();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "^Failed to build app: plugin updater: bad key\n$");
}

TEST(BuilderDeathTest, StartWindowFailureEndsTheProgramBeforeTheHook) {
    auto run = [] {
        auto backend = std::make_shared<headless::HeadlessBackend>();
        backend->fail_window_creation("cannot open display");
        Builder(backend)
            .context(with_main_window())
            .setup([](App) -> std::expected<void, std::string> {
                vormel::log_line("hook ran");
                return {};
            })
            .run();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
                "^Failed to setup app: cannot open display\n$");
}

}  // namespace
