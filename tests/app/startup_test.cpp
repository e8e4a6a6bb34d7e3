#include "app/lib.h"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "framework/headless/headless.h"
#include "framework/login_launch/login_launch.h"
#include "model_download/store.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vormel::testing::TempDir;
namespace framework = vormel::framework;
using framework::RunEvent;

// Sets an environment variable for one test and puts the old value back.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

struct Child {
    int status = -1;
    std::string stderr_text;
};

// Runs the probe with `mode` and extra environment entries; collects its standard error.
Child run_probe(const std::string& mode, const std::vector<std::string>& env) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e)
        entries.emplace_back(*e);
    entries.insert(entries.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = STARTUP_PROBE;
    std::vector<char*> argv = {program.data(), const_cast<char*>(mode.c_str()), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    Child child;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        child.stderr_text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);
    EXPECT_EQ(::waitpid(pid, &child.status, 0), pid);
    return child;
}

TEST(ContextThread, BuildsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    const auto caller = pthread_self();
    auto context = vormel_lib::build_context_on_thread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        other_thread = !pthread_equal(caller, pthread_self());
        return vormel::app_context::build_app_context({});
    });
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_EQ(context.version, "0.1.6");
}

TEST(ContextThread, AFailingBuildWritesOneLineAndExitsWith101) {
    const auto child = run_probe("context-failure", {});
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 101);
    EXPECT_EQ(child.stderr_text,
              "vormel: the generated context failed during creation: bad literal\n");
}

TEST(Startup, SettingsDirectoryThatCannotBeCreatedEndsStartUp) {
    TempDir dir;
    std::ofstream(dir.path() / "not-a-directory") << "x";
    const auto child =
        run_probe("run", {"XDG_CONFIG_HOME=" + (dir.path() / "not-a-directory").string()});
    ASSERT_TRUE(WIFEXITED(child.status)) << child.status;
    EXPECT_EQ(WEXITSTATUS(child.status), 1);
    EXPECT_EQ(child.stderr_text,
              "Failed to setup app: error encountered during setup hook: create config dir: Not a "
              "directory\n");
}

TEST(SetupHook, FailsOnlyOnTheSettingsDirectoryAndRegistersNothingThen) {
    TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    struct Case {
        std::string config_home;
        const char* home;
        std::string error;
    };
    const Case cases[] = {
        {(dir.path() / "file").string(), "/root", "create config dir: Not a directory"},
        {(dir.path() / "file/deeper").string(), "/root", "create config dir: Not a directory"},
        {"relative", nullptr,
         "resolve app_config_dir: no .config directory: $XDG_CONFIG_HOME is not an absolute "
         "path and $HOME is not set to one"},
    };
    for (const auto& c : cases) {
        ScopedEnv config("XDG_CONFIG_HOME", c.config_home.c_str());
        ScopedEnv home("HOME", c.home);
        auto backend = std::make_shared<framework::headless::HeadlessBackend>();
        framework::Context context;
        context.bundle_identifier = "com.quenstrallow.vormel";
        auto app = framework::App::create(backend, context);
        auto done = vormel_lib::setup_hook(app);
        ASSERT_FALSE(done) << c.config_home;
        EXPECT_EQ(done.error(), c.error) << c.config_home;
        EXPECT_FALSE(backend->tray("vormel"));
        EXPECT_TRUE(backend->window_labels().empty());
    }
}

TEST(Startup, AssembledApplicationHasItsPluginServiceMainWindowAndSettingsDirectory) {
    TempDir dir;
    const auto config_home = dir.path() / "a" / "b";  // missing parents are created
    ScopedEnv config("XDG_CONFIG_HOME", config_home.c_str());
    const auto data_home = dir.path() / "data";
    ScopedEnv data("XDG_DATA_HOME", data_home.c_str());
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    bool ready = false;
    const int code = vormel_lib::builder(backend, {}).run([&](framework::App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        ready = true;
        EXPECT_TRUE(fs::is_directory(config_home / "com.quenstrallow.vormel"));
        EXPECT_FALSE(fs::exists(config_home / "com.quenstrallow.vormel" / "settings.json"));
        auto launch = app.try_state<framework::login_launch::AutoLaunch>();
        ASSERT_TRUE(launch);
        EXPECT_EQ(launch->entry(), config_home / "autostart" / "com.quenstrallow.vormel.desktop");
        auto main = backend->window("main");
        ASSERT_TRUE(main);
        EXPECT_EQ(main->options.inner_size, (framework::LogicalSize{760, 600}));
        EXPECT_FALSE(main->options.resizable);
        // The page's first command is answered by the application's dispatcher.
        auto greeting = backend->invoke("main", "greet", {{"name", "page"}}).get();
        EXPECT_TRUE(greeting.ok);
        EXPECT_EQ(backend->invoke("main", "plugin:app|version").get().value, "0.1.6");
        // The hook has registered the settings and set the models root under the data directory.
        ASSERT_TRUE(app.try_state<vormel::settings::SettingsState>());
        EXPECT_EQ(vormel::model_download::store::models_root(),
                  data_home / "com.quenstrallow.vormel" / "models");
        auto settings = backend->invoke("main", "get_settings").get();
        ASSERT_TRUE(settings.ok);
        EXPECT_EQ(settings.value["general"]["launchAtLogin"], false);
        // Replies and events keep the document's key order, not an alphabetical one.
        EXPECT_TRUE(settings.value.dump().starts_with(R"({"schemaVersion":1,"general":{)"))
            << settings.value.dump();
        // An update from the page writes the file, registers launch at login and tells every
        // window which window made the change.
        auto updated = backend
                           ->invoke("main", "update_settings",
                                    {{"patch", {{"general", {{"launchAtLogin", true}}}}}})
                           .get();
        ASSERT_TRUE(updated.ok) << updated.value;
        EXPECT_EQ(updated.value["general"]["launchAtLogin"], true);
        EXPECT_TRUE(fs::exists(config_home / "com.quenstrallow.vormel" / "settings.json"));
        EXPECT_TRUE(fs::exists(*launch->entry()));
        backend->run_pending();
        const auto events = backend->window("main")->events;
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, "settings-changed");
        EXPECT_EQ(events[0].payload["origin"], "main");
        EXPECT_EQ(events[0].payload["settings"]["general"]["launchAtLogin"], true);
        const std::string payload = events[0].payload.dump();
        EXPECT_TRUE(payload.starts_with(R"({"settings":{"schemaVersion":1,)")) << payload;
        EXPECT_TRUE(payload.ends_with(R"(,"origin":"main"})")) << payload;
        // The application's own commands are open to every window, also ones the access table
        // does not name; framework commands only where it grants them.
        for (const char* label : {"status-hud", "other"}) {
            framework::WindowOptions options;
            options.label = label;
            ASSERT_TRUE(app.create_window(options));
            EXPECT_TRUE(backend->invoke(label, "greet", {{"name", "x"}}).get().ok) << label;
            EXPECT_TRUE(backend->invoke(label, "accessibility_status").get().ok) << label;
        }
        EXPECT_TRUE(backend->invoke("status-hud", "plugin:window|start_dragging").get().ok);
        EXPECT_FALSE(backend->invoke("other", "plugin:window|start_dragging").get().ok);
        app.exit(0);
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(code, 0);
}

// The frames GTK draws around the pages take the stored appearance before any page shows, and
// follow each change of it.
TEST(Startup, TheStoredAppearanceThemesTheWindowFramesAndAChangeFollows) {
    TempDir dir;
    const auto config_home = dir.path() / "config";
    fs::create_directories(config_home / "com.quenstrallow.vormel");
    std::ofstream(config_home / "com.quenstrallow.vormel" / "settings.json")
        << R"({"schemaVersion": 1, "general": {"appearance": "dark"}})";
    ScopedEnv config("XDG_CONFIG_HOME", config_home.c_str());
    ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").c_str());
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    bool ready = false;
    const int code = vormel_lib::builder(backend, {}).run([&](framework::App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        ready = true;
        EXPECT_EQ(backend->theme(), framework::Theme::Dark);
        struct Step {
            std::string appearance;
            std::optional<framework::Theme> theme;
        };
        const Step steps[] = {{"light", framework::Theme::Light},
                              {"auto", std::nullopt},
                              {"dark", framework::Theme::Dark}};
        for (const auto& step : steps) {
            auto updated =
                backend
                    ->invoke("settings", "update_settings",
                             {{"patch", {{"general", {{"appearance", step.appearance}}}}}})
                    .get();
            ASSERT_TRUE(updated.ok) << updated.value;
            EXPECT_EQ(backend->theme(), step.theme) << step.appearance;
        }
        app.exit(0);
    });
    EXPECT_TRUE(ready);
    EXPECT_EQ(code, 0);
}

}  // namespace
