// The tray for real: its menu and icon as a desktop panel reads them over D-Bus, and a click
// sent the way a panel sends it.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "desktop.h"

extern char** environ;

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using nlohmann::json;

struct Output {
    int status = -1;
    std::string text;
};

// Runs the menu reader with `args` (no shell) and collects its standard output.
Output dbusmenu(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", DBUSMENU_SCRIPT});
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    Output out;
    if (failed == 0) {
        char buffer[4096];
        for (ssize_t n; (n = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
            out.text.append(buffer, static_cast<std::size_t>(n));
        int status = 0;
        waitpid(pid, &status, 0);
        out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(pipe_ends[0]);
    return out;
}

json dump(const std::string& tray_id) {
    auto out = dbusmenu({"dump", tray_id});
    EXPECT_EQ(out.status, 0) << out.text;
    return json::parse(out.text, nullptr, false);
}

// Width and height from a PNG file's header; {0, 0} when it is not a PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<unsigned char> head(24);
    if (!file.read(reinterpret_cast<char*>(head.data()), 24))
        return {0, 0};
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(std::begin(signature), std::end(signature), head.begin()))
        return {0, 0};
    auto be32 = [&](int at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | std::uint32_t{head[at + 3]};
    };
    return {be32(16), be32(20)};
}

TrayImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t red) {
    TrayImage image{{}, width, height};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.rgba.insert(image.rgba.end(), {red, 0, 0, 255});
    return image;
}

// A glyph with a hole and a half-covered pixel: the shape a template image gives.
TrayImage glyph() {
    TrayImage image{std::vector<std::uint8_t>(5 * 4 * 4, 0), 5, 4};
    auto set = [&](std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
        image.rgba[(y * 5 + x) * 4 + 3] = alpha;
    };
    for (std::uint32_t x = 0; x < 5; ++x) {
        set(x, 0, 255);
        set(x, 3, 255);
    }
    set(0, 1, 255);
    set(4, 2, 128);
    return image;
}

// The icon as a panel with text colour `foreground` draws it: {"width", "height", "rgba"}.
json drawn_icon(const std::string& tray_id, int size, const std::string& foreground) {
    auto out = dbusmenu({"icon", tray_id, std::to_string(size), foreground});
    EXPECT_EQ(out.status, 0) << out.text;
    return json::parse(out.text, nullptr, false);
}

// Per pixel "R,G,B,A" as drawn, so that a failure shows where.
std::vector<std::string> pixels_of(const json& drawn) {
    std::vector<std::string> out;
    const std::string hex = drawn.value("rgba", "");
    for (std::size_t at = 0; at + 8 <= hex.size(); at += 8) {
        int channel[4];
        for (std::size_t c = 0; c < 4; ++c)
            channel[c] = std::stoi(hex.substr(at + c * 2, 2), nullptr, 16);
        // Uncovered pixels carry no colour worth comparing.
        if (channel[3] == 0)
            channel[0] = channel[1] = channel[2] = 0;
        out.push_back(fmt::format("{},{},{},{}", channel[0], channel[1], channel[2], channel[3]));
    }
    return out;
}

// The template's shape in one colour, as a panel should draw it.
std::vector<std::string> shape_in(const TrayImage& image, int r, int g, int b) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at + 4 <= image.rgba.size(); at += 4) {
        const int alpha = image.rgba[at + 3];
        out.push_back(alpha == 0 ? "0,0,0,0" : fmt::format("{},{},{},{}", r, g, b, alpha));
    }
    return out;
}

TEST(GtkTray, MenuIsReadOverDBusAndAClickReachesTheHandlerOnTheMainThread) {
    TestAssets assets({{"/index.html", "<!doctype html>tray"}});
    Context context = test_context(assets.table());

    Mailbox<std::string> clicks;
    std::optional<TrayIcon> tray;
    std::thread panel;
    auto builder = gtk_builder();
    builder.context(context).setup([&](App app) -> std::expected<void, std::string> {
        TrayOptions options;
        options.id = "vormel-tray";
        options.icon = solid(22, 20, 200);
        options.icon_is_template = false;
        options.tooltip = "Vormel";
        options.menu.entries = {
            MenuItem{"tray-status", "Idle", false, std::nullopt},
            MenuSeparator{},
            MenuItem{"tray-toggle-dictation", "Start Dictation  Option Space", true, std::nullopt},
            MenuSeparator{},
            MenuItem{"tray-quit", "Quit Vormel", true, "Cmd+Q"},
        };
        options.on_menu_event = [&](App handler_app, const std::string& item) {
            EXPECT_TRUE(handler_app.is_main_thread());
            clicks.put(item);
        };
        auto built = app.create_tray(options);
        if (!built)
            return std::unexpected(built.error());
        tray = *built;
        return {};
    });
    // What a panel does; the run ends afterwards whether or not every step passed.
    auto read_and_click = [&] {
        const json first = dump("vormel-tray");
        ASSERT_TRUE(first.is_object()) << first;
        json shown = json::array();
        for (const auto& item : first.at("items")) {
            shown.push_back(
                {item.at("type"), item.at("label"), item.at("enabled"), item.at("visible")});
        }
        EXPECT_EQ(shown, json::parse(R"([
                ["standard", "Idle", false, true],
                ["separator", "", true, true],
                ["standard", "Start Dictation  Option Space", true, true],
                ["separator", "", true, true],
                ["standard", "Quit Vormel", true, true]])"));
        EXPECT_EQ(first.at("items").at(4).at("shortcut"), json::parse(R"([["Control", "q"]])"));
        const std::string icon = first.at("icon");
        EXPECT_EQ(png_size(icon), std::make_pair(22u, 20u)) << icon;
        EXPECT_EQ(first.at("title"), "Vormel");

        auto click = dbusmenu({"click", "vormel-tray", "Start Dictation  Option Space"});
        EXPECT_EQ(click.status, 0) << click.text;
        EXPECT_EQ(clicks.take(), "tray-toggle-dictation");

        // Changes after the build reach the desktop: text (an underscore shown as it stands),
        // enabled state, tooltip (the icon's description says the same), icon.
        ASSERT_TRUE(tray->set_item_text("tray-status", "Error: feature_dim__x").has_value());
        ASSERT_TRUE(tray->set_item_enabled("tray-toggle-dictation", false).has_value());
        ASSERT_TRUE(tray->set_icon(solid(16, 16, 10), false).has_value());
        ASSERT_TRUE(tray->set_tooltip("Vormel - Listening 0:01").has_value());
        const json second = dump("vormel-tray");
        ASSERT_TRUE(second.is_object()) << second;
        EXPECT_EQ(second.at("items").at(0).at("label"), "Error: feature_dim__x");
        EXPECT_EQ(second.at("items").at(2).at("enabled"), false);
        EXPECT_EQ(second.at("title"), "Vormel - Listening 0:01");
        EXPECT_EQ(second.at("description"), "Vormel - Listening 0:01");
        const std::string new_icon = second.at("icon");
        EXPECT_NE(new_icon, icon);
        EXPECT_FALSE(std::filesystem::exists(icon)) << "the replaced icon file stays behind";
        EXPECT_EQ(png_size(new_icon), std::make_pair(16u, 16u)) << new_icon;

        // A template image is a symbolic icon: each panel draws its shape in its own text
        // colour, light on a dark panel and dark on a light one.
        ASSERT_TRUE(tray->set_icon(glyph(), true).has_value());
        const json third = dump("vormel-tray");
        ASSERT_TRUE(third.is_object()) << third;
        EXPECT_FALSE(std::filesystem::exists(new_icon)) << "the replaced icon file stays behind";
        EXPECT_EQ(third.at("description"), "Vormel - Listening 0:01");
        for (const auto& [foreground, r, g, b] :
             {std::tuple{"#ffffff", 255, 255, 255}, std::tuple{"#2e3436", 46, 52, 54}}) {
            const json drawn = drawn_icon("vormel-tray", 5, foreground);
            ASSERT_TRUE(drawn.is_object()) << drawn;
            EXPECT_EQ(drawn.at("width"), 5);
            EXPECT_EQ(drawn.at("height"), 4);
            EXPECT_EQ(pixels_of(drawn), shape_in(glyph(), r, g, b)) << foreground;
        }

        auto quit = dbusmenu({"click", "vormel-tray", "Quit Vormel"});
        EXPECT_EQ(quit.status, 0) << quit.text;
        EXPECT_EQ(clicks.take(), "tray-quit");
    };
    auto on_event = [&](App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        panel = std::thread([&, app] {
            read_and_click();
            app.exit(0);
        });
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    panel.join();
}

// A panel's watcher (watcher.py) on the session bus, started and ended by the test; it counts
// the questions it is asked.
class Watcher {
  public:
    Watcher() {
        const char* world = std::getenv("VORMEL_WORLD");
        const std::filesystem::path folder = world != nullptr ? world : "/tmp";
        ready_ = folder / fmt::format("watcher-ready-{}", ::getpid());
        log_ = folder / fmt::format("watcher-{}.log", ::getpid());
        std::filesystem::remove(log_);
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher() {
        stop();
        std::filesystem::remove(log_);
    }
    // Whether it came up on the bus.
    bool start() {
        std::filesystem::remove(ready_);
        std::vector<std::string> args{"/usr/bin/python3", WATCHER_SCRIPT, ready_.string(),
                                      log_.string()};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = 0;
            return false;
        }
        return eventually([&] { return std::filesystem::exists(ready_); },
                          std::chrono::seconds(20));
    }
    void stop() {
        if (pid_ == 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(std::exchange(pid_, 0), nullptr, 0);
        std::filesystem::remove(ready_);
    }
    void send(int signal) const { ::kill(pid_, signal); }
    // How often it was asked whether a host is registered.
    int questions() const {
        std::ifstream file(log_);
        int n = 0;
        for (std::string line; std::getline(file, line);)
            n += line == "get";
        return n;
    }

  private:
    std::filesystem::path ready_;
    std::filesystem::path log_;
    pid_t pid_ = 0;
};

TEST(GtkTray, FollowsTheWatchersSignalsAndNameAndAsksNothingWhileNothingChanges) {
    using namespace std::chrono_literals;
    TestAssets assets({{"/index.html", "<!doctype html>tray"}});
    Context context = test_context(assets.table());
    Watcher watcher;
    ASSERT_TRUE(watcher.start());

    Mailbox<bool> shown;
    std::optional<TrayIcon> tray;
    auto builder = gtk_builder();
    builder.context(context).setup([&](App app) -> std::expected<void, std::string> {
        TrayOptions options;
        options.id = "vormel-tray";
        options.icon = solid(16, 16, 200);
        options.icon_is_template = false;
        options.menu.entries = {MenuItem{"tray-quit", "Quit Vormel", true, std::nullopt}};
        options.on_shown_changed = [&](App, bool now) { shown.put(now); };
        auto built = app.create_tray(options);
        if (!built)
            return std::unexpected(built.error());
        tray = *built;
        return {};
    });
    std::thread panel;
    auto steps = [&] {
        ASSERT_TRUE(eventually([&] { return watcher.questions() >= 1; }, 10s))
            << "the tray never asked the watcher";
        // Once settled, nothing changes and nothing is asked: an asking tray asks within a
        // second.
        std::this_thread::sleep_for(2500ms);
        const int settled = watcher.questions();
        std::this_thread::sleep_for(2500ms);
        EXPECT_EQ(watcher.questions(), settled);

        // The host goes and comes back while the watcher stays; then the watcher goes and comes.
        const std::vector<std::pair<std::function<void()>, bool>> changes{
            {[&] { watcher.send(SIGUSR1); }, false},
            {[&] { watcher.send(SIGUSR2); }, true},
            {[&] { watcher.stop(); }, false},
            {[&] { ASSERT_TRUE(watcher.start()); }, true},
        };
        for (std::size_t i = 0; i < changes.size(); ++i) {
            changes[i].first();
            EXPECT_EQ(shown.take(10s), changes[i].second) << "change " << i;
        }
    };
    auto on_event = [&](App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        panel = std::thread([&, app] {
            steps();
            app.exit(0);
        });
    };
    EXPECT_EQ(run_on_gtk(builder, on_event, std::chrono::seconds(60)), 0);
    panel.join();
}

}  // namespace
