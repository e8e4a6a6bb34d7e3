// The application's start-up and its settings window on the real GTK backend, with a page of the
// test's own in place of the web UI. A second X client looks at the windows from outside.
#include <errno.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "app_context/app_context.h"
#include "framework/gtk/desktop.h"
#include "framework/gtk/x_display.h"
#include "settings/settings_window.h"
#include "status_hud/status_hud.h"
#include "support/desktop_app.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPage = R"(<!doctype html>
<html><head><title>start-up page</title><script type="module" src="/app.js"></script></head>
<body>start-up</body></html>)";

// Every window loads this page. Its first act is a command that needs registered state; it then
// answers "measure" (its viewport size) and, in the main window, "open-settings".
constexpr const char* kScript = R"(
const bridge = window.__VORMEL__;
const label = bridge.window.label;
async function outcome(promise) {
  try { return { resolved: await promise }; } catch (error) { return { rejected: error }; }
}
const settings = await outcome(bridge.invoke("get_settings"));
await bridge.listen("measure", async (e) => {
  if (e.payload === label)
    await bridge.invoke("report", { kind: "size", label, width: innerWidth, height: innerHeight });
});
await bridge.listen("open-settings", async () => {
  if (label === "main")
    await bridge.invoke("report",
                        { kind: "opened", label, outcome: await outcome(bridge.invoke("open_settings_window")) });
});
await bridge.invoke("report", { kind: "loaded", label, settings });
)";

// The application as it starts, with the test's page.
class AppOnGtk : public ::testing::Test {
  protected:
    // The first report of `kind` from the window `label` not taken yet; reports of other kinds
    // are kept for later calls.
    std::optional<json> report(const std::string& kind, const std::string& label) {
        if (auto kept = take_kept(kind, label))
            return kept;
        while (auto next = desktop_.reports().take(60s)) {
            if (next->value("kind", "") == kind && next->value("label", "") == label)
                return next;
            kept_.push_back(std::move(*next));
        }
        return std::nullopt;
    }
    std::optional<json> take_kept(const std::string& kind, const std::string& label) {
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->value("kind", "") == kind && it->value("label", "") == label) {
                json found = std::move(*it);
                kept_.erase(it);
                return found;
            }
        }
        return std::nullopt;
    }

    // The viewport of the window `label`'s page, as the page measures it.
    std::optional<std::pair<int, int>> page_size(App app, const std::string& label) {
        EXPECT_TRUE(app.emit("measure", label).has_value());
        auto size = report("size", label);
        if (!size)
            return std::nullopt;
        return std::pair{size->at("width").get<int>(), size->at("height").get<int>()};
    }

    // Fixed, and the page fills it: around the page there is the same thin frame on every
    // side and no title bar above it.
    static void expect_fixed_size(const XDisplay& x, XWindowId window, unsigned width,
                                  unsigned height) {
        const auto hints = x.size_hints(window);
        const auto facts = x.facts(window);
        ASSERT_GE(facts.width, width);
        ASSERT_GE(facts.height, height);
        EXPECT_EQ(facts.height - height, facts.width - width) << "a title bar above the page";
        ASSERT_TRUE(hints.has_min && hints.has_max) << "the window manager may resize it";
        EXPECT_EQ(hints.min_width, hints.max_width);
        EXPECT_EQ(hints.min_height, hints.max_height);
        EXPECT_EQ(static_cast<unsigned>(hints.max_width), facts.width);
        EXPECT_EQ(static_cast<unsigned>(hints.max_height), facts.height);
    }

    TestAssets assets_{{"/index.html", kPage}, {"/app.js", kScript}};
    vormel::testing::DesktopApp desktop_{assets_.table()};
    std::vector<json> kept_;
};

TEST_F(AppOnGtk, FirstCommandOfTheMainPageFindsTheSettingsAndTheMainWindowIsFixedAt760By600) {
    desktop_.run([&](App app) {
        const auto loaded = report("loaded", "main");
        ASSERT_TRUE(loaded.has_value()) << "the main page never reported";
        // Resolved with the loaded (default) settings, never "state not managed ...".
        const json& settings = loaded->at("settings");
        ASSERT_TRUE(settings.contains("resolved")) << settings;
        EXPECT_EQ(settings.at("resolved").at("general").at("launchAtLogin"), false) << settings;

        XDisplay x;
        ASSERT_TRUE(x.connected());
        XWindowId main = 0;
        ASSERT_TRUE(eventually(
            [&] { return (main = x.find_shown_by_class(program_invocation_short_name)) != 0; }));
        expect_fixed_size(x, main, 760, 600);
        EXPECT_EQ(page_size(app, "main"), std::pair(760, 600));
    });
}

TEST_F(AppOnGtk, SettingsWindowIsFixedAt720By660AndASecondRequestBringsTheSameWindowBack) {
    desktop_.run([&](App app) {
        ASSERT_TRUE(report("loaded", "main").has_value());
        XDisplay x;
        ASSERT_TRUE(x.connected());
        XWindowId main = 0;
        ASSERT_TRUE(eventually(
            [&] { return (main = x.find_shown_by_class(program_invocation_short_name)) != 0; }));

        // First request: the page's command.
        ASSERT_TRUE(app.emit("open-settings", nullptr).has_value());
        const auto opened = report("opened", "main");
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->at("outcome"), json({{"resolved", nullptr}}));
        const auto loaded = report("loaded", "settings");
        ASSERT_TRUE(loaded.has_value()) << "the settings page never reported";
        EXPECT_TRUE(loaded->at("settings").contains("resolved")) << loaded->at("settings");

        XWindowId settings = 0;
        ASSERT_TRUE(eventually([&] { return (settings = x.wait_for("Vormel Settings")) != 0; }));
        ASSERT_TRUE(eventually([&] { return x.is_viewable(settings); }));
        EXPECT_NE(settings, main);
        expect_fixed_size(x, settings, 720, 660);
        EXPECT_EQ(page_size(app, "settings"), std::pair(720, 660));

        // Behind the main window and without the focus, as after a click on the main window.
        x.raise_and_focus(main);
        ASSERT_TRUE(x.is_above(main, settings));
        ASSERT_EQ(x.focused_top_level(), main);
        // A second request, from a thread that is not the main thread: the same window comes
        // to the top and takes the focus.
        ASSERT_TRUE(vormel::settings::schedule_open_settings_window(app, std::nullopt));
        EXPECT_TRUE(eventually([&] { return x.is_above(settings, main); }))
            << "the settings window stayed behind the main window";
        EXPECT_TRUE(eventually([&] { return x.focused_top_level() == settings; }))
            << "the settings window did not take the focus";

        // Hidden, as a closed settings window is; the next request shows the same window.
        ASSERT_TRUE(app.run_on_main_thread([app] {
            if (auto window = app.get_window("settings"))
                EXPECT_TRUE(window->hide().has_value());
            else
                ADD_FAILURE() << "no window labelled settings";
        }));
        ASSERT_TRUE(eventually([&] { return !x.is_viewable(settings); }));
        x.raise_and_focus(main);
        ASSERT_TRUE(vormel::settings::schedule_open_settings_window(app, std::nullopt));
        EXPECT_TRUE(eventually([&] { return x.is_viewable(settings); }))
            << "the hidden settings window was not shown again";
        EXPECT_EQ(x.wait_for("Vormel Settings"), settings);
        EXPECT_TRUE(eventually([&] { return x.focused_top_level() == settings; }))
            << "the shown settings window did not take the focus";
        expect_fixed_size(x, settings, 720, 660);
        // Hidden, the window let its page go: the page built for this request finds the
        // settings, as the first did, and fills the window.
        const auto rebuilt = report("loaded", "settings");
        ASSERT_TRUE(rebuilt.has_value()) << "no page was built for the window shown again";
        EXPECT_TRUE(rebuilt->at("settings").contains("resolved")) << rebuilt->at("settings");
        EXPECT_EQ(page_size(app, "settings"), std::pair(720, 660));
    });
}

// The StartupWMClass line of the desktop entry that cmake --install puts in the menu.
std::string desktop_entry_class() {
    const char* source = std::getenv("VORMEL_SOURCE_DIR");
    std::ifstream entry(std::string(source != nullptr ? source : ".") +
                        "/src/app/com.quenstrallow.vormel.desktop.in");
    for (std::string line; std::getline(entry, line);) {
        if (line.starts_with("StartupWMClass="))
            return line.substr(std::string_view("StartupWMClass=").size());
    }
    return {};
}

// Task lists and docks find the desktop entry by the windows' class and show their icon: every
// window, the status window too, carries both.
TEST_F(AppOnGtk, EveryWindowCarriesTheApplicationIconAndTheClassTheDesktopEntryNames) {
    const std::string entry_class = desktop_entry_class();
    ASSERT_FALSE(entry_class.empty()) << "the desktop entry names no StartupWMClass";
    const auto expected = vormel::app_context::application_icon(32);
    desktop_.run([&](App app) {
        ASSERT_TRUE(report("loaded", "main").has_value());
        ASSERT_TRUE(app.emit("open-settings", nullptr).has_value());
        ASSERT_TRUE(report("loaded", "settings").has_value());
        vormel::status_hud::show(app, vormel::shell_calls::HudPhase::Listening);

        XDisplay x;
        ASSERT_TRUE(x.connected());
        for (const char* title : {"Vormel", "Vormel Settings", "Vormel Status"}) {
            XWindowId window = 0;
            ASSERT_TRUE(eventually([&] { return (window = x.wait_for(title)) != 0; })) << title;
            EXPECT_EQ(x.wm_class(window).second, entry_class) << title;
            const auto icons = x.icons(window);
            const auto small = std::find_if(icons.begin(), icons.end(), [](const auto& icon) {
                return icon.width == 32 && icon.height == 32;
            });
            ASSERT_NE(small, icons.end()) << title << ": no 32 x 32 icon among " << icons.size();
            ASSERT_EQ(small->argb.size(), 32u * 32u);
            std::size_t differing = 0;
            for (std::size_t i = 0; i < small->argb.size(); ++i) {
                const std::uint8_t* p = &expected.rgba[i * 4];
                const std::uint32_t argb = std::uint32_t{p[3]} << 24 | std::uint32_t{p[0]} << 16 |
                                           std::uint32_t{p[1]} << 8 | p[2];
                differing += small->argb[i] != argb;
            }
            EXPECT_EQ(differing, 0u) << title << ": not the application icon";
        }
    });
}

// On a work area smaller than the windows (1920 x 1080 at scale 2 is 960 x 540), each window
// takes what there is and opens inside it; elsewhere they keep their size.
TEST_F(AppOnGtk, TheWindowsFitTheWorkAreaAndOpenInsideIt) {
    desktop_.run([&](App app) {
        ASSERT_TRUE(report("loaded", "main").has_value());
        ASSERT_TRUE(app.emit("open-settings", nullptr).has_value());
        ASSERT_TRUE(report("loaded", "settings").has_value());
        XDisplay x;
        ASSERT_TRUE(x.connected());
        struct Case {
            const char* title;
            const char* label;
            int width, height;  // as designed, logical pixels
        };
        for (const Case& c :
             {Case{"Vormel", "main", 760, 600}, Case{"Vormel Settings", "settings", 720, 660}}) {
            SCOPED_TRACE(c.label);
            XWindowId window = 0;
            ASSERT_TRUE(eventually([&] { return (window = x.wait_for(c.title)) != 0; }));
            ASSERT_TRUE(eventually([&] { return x.is_viewable(window); }));
            auto shown = app.get_window(c.label);
            ASSERT_TRUE(shown.has_value());
            const auto monitor = shown->current_monitor();
            ASSERT_TRUE(monitor.has_value() && monitor->has_value());
            const Rect work = (*monitor)->work_area;
            const double scale = (*monitor)->scale_factor;
            const auto facts = x.facts(window);
            EXPECT_GE(facts.x, work.position.x);
            EXPECT_GE(facts.y, work.position.y);
            EXPECT_LE(facts.x + static_cast<long>(facts.width),
                      work.position.x + static_cast<long>(work.size.width));
            EXPECT_LE(facts.y + static_cast<long>(facts.height),
                      work.position.y + static_cast<long>(work.size.height));
            const auto page = page_size(app, c.label);
            ASSERT_TRUE(page.has_value());
            const int room_width = static_cast<int>(work.size.width / scale);
            const int room_height = static_cast<int>(work.size.height / scale);
            // As designed where that fits, else what there is less a thin frame.
            for (const auto& [got, designed, room] :
                 {std::tuple(page->first, c.width, room_width),
                  std::tuple(page->second, c.height, room_height)}) {
                if (designed + 32 <= room)
                    EXPECT_EQ(got, designed);
                else
                    EXPECT_TRUE(got < designed && got >= room - 32) << got << " in " << room;
            }
        }
    });
}

}  // namespace
