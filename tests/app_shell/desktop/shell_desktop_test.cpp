// The shell on a real desktop: the program (with a scripted engine) started as a child process,
// its tray read and clicked over D-Bus as a panel does, its windows seen by a second X client.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_shell/desktop/desktop_session.h"
#include "app_shell/tray_icon.h"
#include "framework/gtk/x_display.h"
#include "support/tray_reader.h"
#include "support/window_menu.h"

namespace {

using namespace vormel::shell_desktop;

using nlohmann::json;
using vormel::app_shell::TrayVisual;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;

// The tray as a panel reads it: {"icon", "title", "items": [...]}.
std::optional<json> read_tray() {
    static vormel::testing::TrayReader reader(DBUSMENU_SCRIPT);
    return reader.ask({"dump", "vormel-tray"});
}

bool click(const std::string& label) {
    return run_script(std::string("/usr/bin/python3 ") + DBUSMENU_SCRIPT + " click vormel-tray '" +
                      label + "'")
        .has_value();
}

// Polls the tray until `wanted` holds; the last reading either way.
template <class F>
std::optional<json> tray_until(Child& child, F&& wanted, std::chrono::seconds limit = 60s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    std::optional<json> tray;
    while (child.running() && std::chrono::steady_clock::now() < until) {
        tray = read_tray();
        if (tray && !tray->is_discarded() && wanted(*tray))
            return tray;
        std::this_thread::sleep_for(50ms);
    }
    return tray;
}

std::vector<std::string> labels(const json& tray) {
    std::vector<std::string> out;
    for (const auto& item : tray["items"])
        out.push_back(item["type"] == "separator" ? "---" : item["label"].get<std::string>());
    return out;
}

// The icon as a panel whose text colour is `foreground` draws it.
std::optional<vormel::framework::TrayImage> icon_pixels(const std::string& foreground = "#ffffff") {
    auto out = run_script(std::string("/usr/bin/python3 ") + DBUSMENU_SCRIPT +
                          " icon vormel-tray 20 '" + foreground + "'");
    if (!out)
        return std::nullopt;
    const auto decoded = json::parse(*out);
    vormel::framework::TrayImage image;
    image.width = decoded["width"];
    image.height = decoded["height"];
    const std::string hex = decoded["rgba"];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        image.rgba.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return image;
}

// The idle glyph as a panel with text colour (r, g, b) should draw it: the shape in that colour.
vormel::framework::TrayImage idle_on_panel(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    auto image = vormel::app_shell::tray_icon_image(TrayVisual::Idle);
    for (std::size_t at = 0; at + 4 <= image.rgba.size(); at += 4) {
        if (image.rgba[at + 3] != 0) {
            image.rgba[at] = r;
            image.rgba[at + 1] = g;
            image.rgba[at + 2] = b;
        }
    }
    return image;
}

// A panel that shows tray icons: a status notifier host on the session bus.
class Panel {
  public:
    Panel()
        : ready_(kWorld / "panel-ready"),
          host_(kWorld / "panel.log", {"/usr/bin/python3", SNI_HOST_SCRIPT, ready_.string()}) {
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!std::filesystem::exists(ready_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(20ms);
    }
    ~Panel() { std::filesystem::remove(ready_); }
    bool ready() const { return std::filesystem::exists(ready_); }

  private:
    std::filesystem::path ready_;
    Child host_;
};

int count_of(const std::string& text, const std::string& line) {
    int n = 0;
    for (auto at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
        ++n;
    return n;
}

TEST(ShellOnTheDesktop, TrayMenuAndIconFollowADictation) {
    Child vormel(kWorld / "dictation.log");
    ASSERT_TRUE(vormel.started());
    auto tray = tray_until(vormel, [](const json& t) { return t["items"].size() == 7; });
    ASSERT_TRUE(tray && !tray->is_discarded()) << vormel.log();

    const std::vector<std::string> menu{
        "Idle",        "---",        "Start Dictation  Alt Space", "Language: Auto-detect", "---",
        "Settings...", "Quit Vormel"};
    EXPECT_EQ(labels(*tray), menu);
    const auto& items = (*tray)["items"];
    EXPECT_EQ(items[0]["enabled"], false);
    EXPECT_EQ(items[2]["enabled"], true);
    EXPECT_EQ(items[3]["enabled"], false);
    EXPECT_EQ(items[5]["enabled"], true);
    EXPECT_EQ(items[6]["shortcut"], json::parse(R"([["Control", "q"]])"));
    EXPECT_EQ((*tray)["title"], "Vormel - Idle");
    EXPECT_EQ((*tray)["description"], "Vormel - Idle");
    // Visible on a dark panel and on a light one.
    EXPECT_EQ(icon_pixels("#ffffff"), idle_on_panel(255, 255, 255));
    EXPECT_EQ(icon_pixels("#2e3436"), idle_on_panel(46, 52, 54));

    ASSERT_TRUE(click("Start Dictation  Alt Space"));
    const std::regex listening("Listening 0:0[0-9]");
    tray = tray_until(vormel, [&](const json& t) {
        return std::regex_match(t["items"][0]["label"].get<std::string>(), listening) &&
               t["items"][2]["label"] == "Stop Dictation  Alt Space";
    });
    ASSERT_TRUE(tray &&
                std::regex_match((*tray)["items"][0]["label"].get<std::string>(), listening))
        << (tray ? tray->dump() : "no tray");
    EXPECT_EQ((*tray)["items"][2]["label"], "Stop Dictation  Alt Space");
    EXPECT_EQ(icon_pixels(), vormel::app_shell::tray_icon_image(TrayVisual::Recording));
    // The one-second ticker moves the time on.
    tray = tray_until(vormel, [&](const json& t) {
        const std::string status = t["items"][0]["label"];
        return std::regex_match(status, listening) && status != "Listening 0:00";
    });
    ASSERT_TRUE(tray) << vormel.log();

    ASSERT_TRUE(click("Stop Dictation  Alt Space"));
    // The menu's items and the tray's title change one after another: a panel may read them
    // between two changes, so the whole state is waited for.
    tray = tray_until(vormel, [](const json& t) {
        return t["items"][0]["label"] == "Decoding..." &&
               t["items"][2]["label"] == "Decoding...  Alt Space" &&
               t["items"][2]["enabled"] == false && t["title"] == "Vormel - Decoding...";
    });
    ASSERT_TRUE(tray && (*tray)["items"][0]["label"] == "Decoding...")
        << (tray ? tray->dump() : "no tray");
    EXPECT_EQ((*tray)["items"][2]["label"], "Decoding...  Alt Space");
    EXPECT_EQ((*tray)["items"][2]["enabled"], false);
    EXPECT_EQ((*tray)["title"], "Vormel - Decoding...");
    EXPECT_EQ((*tray)["description"], "Vormel - Decoding...");
    EXPECT_EQ(icon_pixels(), vormel::app_shell::tray_icon_image(TrayVisual::Busy));

    std::ofstream(kWorld / "finish-decoding") << "";
    tray = tray_until(vormel, [](const json& t) {
        return t["items"][0]["label"] == "Idle" &&
               t["items"][2]["label"] == "Start Dictation  Alt Space" &&
               t["items"][2]["enabled"] == true;
    });
    ASSERT_TRUE(tray && (*tray)["items"][0]["label"] == "Idle")
        << (tray ? tray->dump() : "no tray");
    EXPECT_EQ((*tray)["items"][2]["label"], "Start Dictation  Alt Space");
    EXPECT_EQ((*tray)["items"][2]["enabled"], true);
    EXPECT_EQ(icon_pixels("#ffffff"), idle_on_panel(255, 255, 255));

    // This desktop has no panel: the shell says so once and keeps the tray.
    EXPECT_EQ(count_of(vormel.log(),
                       "app shell: failed to reconcile tray visibility: no status "
                       "notifier host on the session bus and no system tray on "
                       "the display\n"),
              1)
        << vormel.log();
}

TEST(ShellOnTheDesktop, QuitFromTheTrayEndsTheProgramWithStatusZero) {
    Child vormel(kWorld / "quit.log");
    ASSERT_TRUE(vormel.started());
    ASSERT_TRUE(tray_until(vormel, [](const json& t) { return t["items"].size() == 7; }))
        << vormel.log();
    ASSERT_TRUE(click("Quit Vormel"));
    const auto status = vormel.wait(60s);
    ASSERT_TRUE(status.has_value()) << "still running after Quit";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << vormel.log();
}

TEST(ShellOnTheDesktop, SettingsFromTheTrayOpensTheSettingsWindowAndItsCloseOnlyHidesIt) {
    XDisplay x;
    ASSERT_TRUE(x.connected());
    Child vormel(kWorld / "settings.log");
    ASSERT_TRUE(vormel.started());
    ASSERT_TRUE(tray_until(vormel, [](const json& t) { return t["items"].size() == 7; }))
        << vormel.log();
    ASSERT_TRUE(click("Settings..."));
    XWindowId settings = 0;
    ASSERT_TRUE(eventually([&] { return (settings = x.wait_for("Vormel Settings")) != 0; }))
        << vormel.log();
    ASSERT_TRUE(x.becomes_mapped(settings, true));

    x.send_delete(settings);
    EXPECT_TRUE(x.becomes_mapped(settings, false));
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(vormel.running());
    ASSERT_TRUE(click("Settings..."));
    EXPECT_TRUE(x.becomes_mapped(settings, true)) << "the same window comes back";
}

TEST(ShellOnTheDesktop, SecondStartHandsOverToTheRunningOneAndADeadOneBlocksNothing) {
    XDisplay x;
    ASSERT_TRUE(x.connected());
    Panel panel;  // with the tray shown, a close hides the main window
    ASSERT_TRUE(panel.ready());
    Child first(kWorld / "first.log");
    ASSERT_TRUE(first.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.find_shown_by_class("vormel_scripted")) != 0; }))
        << first.log();
    // The task list and Alt+Tab name it.
    EXPECT_EQ(x.wait_for("Vormel"), main);

    // Closed by the window manager: hidden, and the program goes on.
    x.send_delete(main);
    ASSERT_TRUE(x.becomes_mapped(main, false)) << first.log();
    EXPECT_TRUE(first.running());

    Child second(kWorld / "second.log");
    ASSERT_TRUE(second.started());
    const auto status = second.wait(60s);
    ASSERT_TRUE(status.has_value()) << "the second start kept running";
    ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
    EXPECT_EQ(WEXITSTATUS(*status), 0) << second.log();
    EXPECT_TRUE(x.becomes_mapped(main, true)) << first.log();
    EXPECT_TRUE(first.running());

    // The running one dies without a word: the next start runs as the one instance.
    first.kill_hard();
    Child third(kWorld / "third.log");
    ASSERT_TRUE(third.started());
    ASSERT_TRUE(tray_until(third, [](const json& t) { return t["items"].size() == 7; }))
        << third.log();
    EXPECT_TRUE(third.running());
}

TEST(ShellOnTheDesktop, AShortcutTheWindowManagerHoldsIsCalledUnavailableNotNamed) {
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    Child vormel(kWorld / "taken.log");
    ASSERT_TRUE(vormel.started());
    auto tray = tray_until(vormel, [](const json& t) {
        return t["items"].size() == 7 &&
               t["items"][2]["label"] == "Start Dictation  (shortcut unavailable)";
    });
    ASSERT_TRUE(tray && !tray->is_discarded()) << vormel.log();
    EXPECT_EQ((*tray)["items"][2]["label"], "Start Dictation  (shortcut unavailable)")
        << vormel.log();
    EXPECT_NE(vormel.log().find("shortcut: failed to register 'Alt+Space': "), std::string::npos)
        << vormel.log();
}

TEST(ShellOnTheDesktop, WithoutATrayTheMainWindowStaysReachableUntilAPanelTakesOver) {
    XDisplay x;
    ASSERT_TRUE(x.connected());
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    Child vormel(kWorld / "no-tray.log");
    ASSERT_TRUE(vormel.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.wait_for("Vormel")) != 0; })) << vormel.log();
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; })) << vormel.log();

    // Closed with no panel to come back from: minimised, still in the task list.
    x.send_delete(main);
    EXPECT_TRUE(eventually([&] { return x.facts(main).wm_state == 3; }, 10s)) << vormel.log();
    EXPECT_TRUE(x.facts(main).in_client_list);
    EXPECT_TRUE(vormel.running());

    // Back from the task list, its title-bar menu leads to Settings.
    ASSERT_TRUE(run_script("xdotool windowactivate --sync " + std::to_string(main)));
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 10s));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(press("F10"));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(press("Return"));
    XWindowId settings = 0;
    ASSERT_TRUE(eventually([&] { return (settings = x.wait_for("Vormel Settings")) != 0; }, 20s))
        << vormel.log();

    // A panel comes: the tray takes over, and a close hides the main window again.
    Panel panel;
    ASSERT_TRUE(panel.ready());
    std::this_thread::sleep_for(3s);  // the shell notices within a second or two
    ASSERT_TRUE(run_script("xdotool windowactivate --sync " + std::to_string(main)));
    x.send_delete(main);
    EXPECT_TRUE(eventually(
        [&] {
            const auto facts = x.facts(main);
            return facts.wm_state != 1 && facts.wm_state != 3 && !facts.in_client_list;
        },
        10s))
        << vormel.log();
    EXPECT_TRUE(vormel.running());
}

TEST(ShellOnTheDesktop, WithoutATrayQuitFromTheMainWindowEndsTheProgram) {
    XDisplay x;
    ASSERT_TRUE(x.connected());
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    Child vormel(kWorld / "window-quit.log");
    ASSERT_TRUE(vormel.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.wait_for("Vormel")) != 0; })) << vormel.log();
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 20s)) << vormel.log();
    EXPECT_TRUE(::vormel::testing::quit_through_window_menu(x, main, vormel));
}

}  // namespace
