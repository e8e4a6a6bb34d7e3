// The shell with the panels users have: a real panel with a notification area comes up after the
// program and takes over from the main window's own menu, or ends under it and hands back. Each
// panel is the desktop's own program, seen from outside: its windows and pixels by a second X
// client, its status notifier watcher over the session bus, its menu driven with the pointer and
// the keyboard.
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app_shell/desktop/desktop_session.h"
#include "framework/gtk/x_display.h"
#include "support/window_menu.h"
#include "support/x_tree.h"

namespace {

using namespace vormel::shell_desktop;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;
using vormel::test_support::XTree;
using vormel::test_support::XWindow;

struct TrayHost {
    std::string name;
    std::vector<std::string> command;
    std::string panel_class;  // WM_CLASS of the panel's window
    std::string icon_class;   // WM_CLASS of the window inside it that shows our icon
    bool status_notifier;     // the panel reads our item over D-Bus (else the icon embeds itself)
};

void PrintTo(const TrayHost& host, std::ostream* out) {
    *out << host.name;
}

const std::array<TrayHost, 3> kHosts{{
    // Its notification area is a status notifier host and watcher, and an XEmbed tray too; it
    // runs as a plugin process of its own ("wrapper-2.0") inside the panel's window.
    {"xfce4_panel", {"/usr/bin/xfce4-panel"}, "xfce4-panel", "wrapper-2.0", true},
    // XEmbed only: the icon window is reparented into the tray. trayer draws it on a light
    // background, tint2 on a dark one; neither announces its colours.
    {"trayer",
     {"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
      "24", "--SetDockType", "true"},
     "trayer",
     "vormel-tray",
     false},
    {"tint2", {"/usr/bin/tint2"}, "tint2", "vormel-tray", false},
}};

constexpr const char* kItemPath = "/org/ayatana/NotificationItem/vormel_tray";

std::optional<std::string> watcher_property(const std::string& name) {
    return run_script(
        "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
        "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
        "org.kde.StatusNotifierWatcher " +
        name);
}

// Pixels that stand out clearly from the area's most common colour, the panel's background.
std::size_t drawn_pixels(const std::vector<std::uint32_t>& pixels) {
    std::map<std::uint32_t, std::size_t> counts;
    for (auto pixel : pixels)
        ++counts[pixel];
    if (counts.empty())
        return 0;
    const auto background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const auto distance = [](std::uint32_t a, std::uint32_t b) {
        int sum = 0;
        for (int shift = 0; shift < 24; shift += 8)
            sum += std::abs(static_cast<int>((a >> shift) & 0xff) -
                            static_cast<int>((b >> shift) & 0xff));
        return sum;
    };
    return static_cast<std::size_t>(std::count_if(pixels.begin(), pixels.end(), [&](auto pixel) {
        return distance(pixel, background) >= 96;
    }));
}

// Fewer pixels than this are no glyph a user could make out.
constexpr std::size_t kGlyph = 20;

class WithARealPanel : public testing::TestWithParam<TrayHost> {
  protected:
    // Where the panel shows our icon: the shown window of the icon's class inside the panel's.
    std::optional<XTree::Area> icon_area() const {
        const auto& host = GetParam();
        for (XWindow icon : tree_.with_class(host.icon_class)) {
            for (XWindow panel : tree_.with_class(host.panel_class)) {
                if (!tree_.inside(icon, panel))
                    continue;
                const auto area = tree_.area(icon);
                if (area.viewable && area.width > 1)
                    return area;
            }
        }
        return std::nullopt;
    }
    std::size_t icon_pixels() const {
        const auto area = icon_area();
        return area ? drawn_pixels(tree_.pixels(*area)) : 0;
    }

    // A click on the icon opens the tray menu (a new popup on the screen); then the keys.
    bool from_tray_menu(const std::string& keys) const {
        const auto area = icon_area();
        if (!area)
            return false;
        const auto before = tree_.popups().size();
        const int x = area->x + static_cast<int>(area->width / 2);
        const int y = area->y + static_cast<int>(area->height / 2);
        if (!run_script("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                        " click 1"))
            return false;
        if (!eventually([&] { return tree_.popups().size() > before; }, 10s))
            return false;
        std::this_thread::sleep_for(100ms);  // the menu takes the keyboard once it is drawn
        return press(keys);
    }

    // Starts the panel and waits until it is up: its watcher on the bus with a host, or its
    // tray on the display.
    std::unique_ptr<Child> start_panel() const {
        const auto& host = GetParam();
        if (host.status_notifier) {
            const auto folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) /
                                "xfce4/xfconf/xfce-perchannel-xml";
            std::filesystem::create_directories(folder);
            std::filesystem::copy_file(XFCE_PANEL_CONFIG, folder / "xfce4-panel.xml",
                                       std::filesystem::copy_options::overwrite_existing);
        }
        auto panel = std::make_unique<Child>(kWorld / (host.name + ".log"), host.command);
        const bool up = eventually(
            [&] {
                if (!host.status_notifier)
                    return tree_.system_tray() != 0;
                auto registered = watcher_property("IsStatusNotifierHostRegistered");
                return registered && registered->find("true") != std::string::npos;
            },
            30s);
        return up ? std::move(panel) : nullptr;
    }

    XTree tree_;
};

// Hidden: neither shown nor minimised, and gone from the task list.
bool hidden(const XDisplay& x, XWindowId window) {
    const auto facts = x.facts(window);
    return facts.wm_state != 1 && facts.wm_state != 3 && !facts.in_client_list;
}

TEST_P(WithARealPanel, ComingUpLaterItShowsTheIconAndACloseThenHidesTheMainWindow) {
    const auto& host = GetParam();
    XDisplay x;
    ASSERT_TRUE(x.connected() && tree_.connected());
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    Child vormel(kWorld / "vormel.log");
    ASSERT_TRUE(vormel.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.wait_for("Vormel")) != 0; })) << vormel.log();
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 20s)) << vormel.log();

    // No tray yet: a close minimises.
    x.send_delete(main);
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 3; }, 10s)) << vormel.log();

    auto panel = start_panel();
    ASSERT_TRUE(panel) << "the panel did not come up";
    if (host.status_notifier) {
        EXPECT_TRUE(eventually(
            [&] {
                auto items = watcher_property("RegisteredStatusNotifierItems");
                return items && items->find(kItemPath) != std::string::npos;
            },
            20s))
            << panel->log() << vormel.log();
    } else {
        // Nothing on the bus to show a status notifier item: the icon must embed itself.
        EXPECT_FALSE(watcher_property("IsStatusNotifierHostRegistered"));
    }
    EXPECT_TRUE(eventually([&] { return icon_pixels() >= kGlyph; }, 20s))
        << "icon area " << (icon_area() ? "found" : "not found") << ", " << icon_pixels()
        << " pixels drawn\n"
        << panel->log() << vormel.log();

    // The shell looks for a tray once a second; until it has seen this one a close still
    // minimises, and the window is brought back to try again.
    bool hid = false;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!hid && std::chrono::steady_clock::now() < until) {
        ASSERT_TRUE(run_script("xdotool windowactivate --sync " + std::to_string(main)));
        ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 10s));
        x.send_delete(main);
        ASSERT_TRUE(
            eventually([&] { return hidden(x, main) || x.facts(main).wm_state == 3; }, 10s));
        hid = hidden(x, main);
    }
    EXPECT_TRUE(hid) << vormel.log();
    EXPECT_TRUE(vormel.running());

    // The panel's menu: Settings... (two steps down past the disabled lines), then Quit (the
    // last item).
    ASSERT_TRUE(from_tray_menu("Down Down Return")) << panel->log();
    EXPECT_TRUE(eventually([&] { return x.wait_for("Vormel Settings") != 0; }, 20s))
        << vormel.log();
    ASSERT_TRUE(from_tray_menu("Up Return")) << panel->log();
    const auto status = vormel.wait(30s);
    ASSERT_TRUE(status.has_value()) << "still running after Quit\n" << vormel.log();
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0) << vormel.log();
    // The panel lets the icon go with the program.
    EXPECT_TRUE(eventually([&] { return icon_pixels() < kGlyph; }, 20s)) << icon_pixels();
    EXPECT_TRUE(panel->running()) << panel->log();
}

TEST_P(WithARealPanel, WhenItGoesTheHiddenWindowComesBackMinimisedAndTheWindowMenuIsBack) {
    XDisplay x;
    ASSERT_TRUE(x.connected() && tree_.connected());
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    auto panel = start_panel();
    ASSERT_TRUE(panel) << "the panel did not come up";
    Child vormel(kWorld / "vormel.log");
    ASSERT_TRUE(vormel.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.wait_for("Vormel")) != 0; })) << vormel.log();
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 20s)) << vormel.log();
    ASSERT_TRUE(eventually([&] { return icon_pixels() >= kGlyph; }, 20s)) << vormel.log();

    // The tray is there from the start: the first close hides.
    x.send_delete(main);
    ASSERT_TRUE(eventually([&] { return hidden(x, main); }, 10s)) << vormel.log();

    // The panel ends; the shell notices within a second or two and says so.
    ASSERT_TRUE(panel->stop().has_value()) << "the panel did not end";
    const std::string gone =
        "app shell: failed to reconcile tray visibility: no status notifier host on the session "
        "bus and no system tray on the display\n";
    ASSERT_TRUE(eventually([&] { return vormel.log().find(gone) != std::string::npos; }, 10s))
        << vormel.log();
    // The window hidden into the tray is back in the task list, minimised, not left unmapped.
    EXPECT_TRUE(eventually(
        [&] {
            const auto facts = x.facts(main);
            return facts.wm_state == 3 && facts.in_client_list;
        },
        10s))
        << "WM_STATE " << x.facts(main).wm_state << "\n"
        << vormel.log();

    // A second start shows it; a close now keeps it in the task list.
    Child second(kWorld / "second.log");
    const auto handed_over = second.wait(30s);
    ASSERT_TRUE(handed_over && WIFEXITED(*handed_over) && WEXITSTATUS(*handed_over) == 0)
        << second.log();
    ASSERT_TRUE(eventually([&] { return x.facts(main).wm_state == 1; }, 10s)) << vormel.log();
    x.send_delete(main);
    EXPECT_TRUE(eventually([&] { return x.facts(main).wm_state == 3; }, 10s)) << vormel.log();
    EXPECT_TRUE(x.facts(main).in_client_list);

    // Its title-bar menu is back: Quit is its last item.
    EXPECT_TRUE(::vormel::testing::quit_through_window_menu(x, main, vormel));
}

// A panel killed outright leaves the server to tear its windows down, with our icon's inside
// them: the errors our requests then meet are about windows that are gone, and end nothing. The
// next panel shows the icon again.
TEST_P(WithARealPanel, KilledItLeavesTheProgramRunningAndTheNextPanelShowsTheIconAgain) {
    XDisplay x;
    ASSERT_TRUE(x.connected() && tree_.connected());
    WindowManager openbox;
    ASSERT_TRUE(openbox.running());
    auto panel = start_panel();
    ASSERT_TRUE(panel) << "the panel did not come up";
    Child vormel(kWorld / "vormel.log");
    ASSERT_TRUE(vormel.started());
    XWindowId main = 0;
    ASSERT_TRUE(eventually([&] { return (main = x.wait_for("Vormel")) != 0; })) << vormel.log();
    ASSERT_TRUE(eventually([&] { return icon_pixels() >= kGlyph; }, 20s)) << vormel.log();

    panel->kill_hard();
    // Bounded by the event that follows the panel's end: the shell has seen the tray go.
    const std::string gone =
        "app shell: failed to reconcile tray visibility: no status notifier host on the session "
        "bus and no system tray on the display\n";
    EXPECT_TRUE(eventually(
        [&] { return !vormel.running() || vormel.log().find(gone) != std::string::npos; }, 20s))
        << vormel.log();
    const auto ended = vormel.wait(0ms);
    ASSERT_FALSE(ended) << (WIFSIGNALED(*ended) ? "ended by signal " : "ended with status ")
                        << (WIFSIGNALED(*ended) ? WTERMSIG(*ended) : WEXITSTATUS(*ended)) << "\n"
                        << vormel.log();

    auto again = start_panel();
    ASSERT_TRUE(again) << "the panel did not come up again";
    EXPECT_TRUE(eventually([&] { return !vormel.running() || icon_pixels() >= kGlyph; }, 20s))
        << "icon area " << (icon_area() ? "found" : "not found") << "\n"
        << again->log() << vormel.log();
    EXPECT_TRUE(vormel.running()) << vormel.log();
}

INSTANTIATE_TEST_SUITE_P(Hosts, WithARealPanel, testing::ValuesIn(kHosts),
                         [](const auto& host) { return host.param.name; });

}  // namespace
