// The settings window with the real web UI on the GTK backend: its page is driven from a script
// evaluated in it, and what it stores is read back from settings.json on disk.
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "framework/gtk/desktop.h"
#include "framework/gtk/x_display.h"
#include "platform/permissions/permissions.h"
#include "settings/settings_store.h"
#include "settings/settings_window.h"
#include "support/desktop_app.h"
#include "support/temp_dir.h"
#include "support/x_tree.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;
using nlohmann::json;

std::string switch_state(const std::string& label) {
    return R"(document.querySelector('[role=switch][aria-label=")" + label +
           R"("]')?.getAttribute("aria-checked") ?? null)";
}

std::string switch_disabled(const std::string& label) {
    return R"(document.querySelector('[role=switch][aria-label=")" + label +
           R"("]')?.disabled ?? null)";
}

std::string click_switch(const std::string& label) {
    return R"(document.querySelector('[role=switch][aria-label=")" + label + R"("]').click())";
}

// The application as it starts, with the built web UI; scripts evaluated in its pages answer the
// test through "report".
class SettingsPageOnGtk : public ::testing::Test {
  protected:
    // Runs `script` in the page of the window `label` on the main thread.
    static void eval(App app, const std::string& label, const std::string& script) {
        ASSERT_TRUE(app.run_on_main_thread([app, label, script] {
            if (auto window = app.get_window(label))
                (void)window->eval(script);
        }));
    }

    // The value of `expression` in the window's page, once it equals `expected`; the last value
    // seen otherwise. A page that is not there yet, or still loading, simply does not answer.
    json value_in(App app, const std::string& label, const std::string& expression,
                  const json& expected) {
        json last = "no answer";
        eventually([&] {
            const int id = ++probes_;
            eval(app, label,
                 "(async () => { let value; try { value = (" + expression +
                     "); } catch (error) { value = { thrown: String(error) }; }"
                     " await window.__VORMEL__.invoke('report', { id: " +
                     std::to_string(id) + ", value }); })()");
            // A page answers in milliseconds; one still loading is asked again soon.
            const auto until = std::chrono::steady_clock::now() + 500ms;
            while (std::chrono::steady_clock::now() < until) {
                auto report = desktop_.reports().take(100ms);
                if (report && report->value("id", 0) == id) {
                    last = report->at("value");
                    break;
                }
            }
            return last == expected;
        });
        return last;
    }

    // Once the main page has rendered, opens the settings window from it, as its button does.
    void open_settings_from_main(App app) {
        ASSERT_EQ(
            value_in(app, "main", "document.documentElement.hasAttribute('data-theme')", true),
            true)
            << "the main page never rendered";
        eval(app, "main", "window.__VORMEL__.invoke('open_settings_window')");
    }

    static json stored(App app) {
        return json::parse(
            vormel::testing::read_file(app.state<vormel::settings::SettingsState>()->path()),
            nullptr, false);
    }

    vormel::testing::DesktopApp desktop_{vormel::assets::asset_table()};
    int probes_ = 0;
};

TEST_F(SettingsPageOnGtk, ASwitchFlippedInThePageIsOnDiskAndTheMainWindowsChangeReachesThePage) {
    desktop_.run([&](App app) {
        ASSERT_NO_FATAL_FAILURE(open_settings_from_main(app));

        // The automatic update check is on in the stored settings; a build without an update
        // feed shows it off and disabled rather than promising checks that never run.
        const std::string updates = "Check for updates automatically";
        const bool updates_configured = VORMEL_TEST_UPDATES_CONFIGURED;
        const std::string shown = updates_configured ? "true" : "false";
        ASSERT_EQ(value_in(app, "settings", switch_state(updates), shown), shown)
            << "the settings page never showed its General tab";
        EXPECT_EQ(value_in(app, "settings", switch_disabled(updates), !updates_configured),
                  !updates_configured);

        const std::string login = "Launch Vormel at login";
        ASSERT_EQ(value_in(app, "settings", switch_state(login), "false"), "false");
        eval(app, "settings", click_switch(login));
        EXPECT_EQ(value_in(app, "settings", switch_state(login), "true"), "true");
        EXPECT_TRUE(eventually([&] {
            const json on_disk = stored(app);
            return on_disk.is_object() && on_disk["general"]["launchAtLogin"] == true;
        })) << stored(app);

        // A change made by the main window's page arrives as "settings-changed".
        const std::string overlay = "Show status overlay";
        ASSERT_EQ(value_in(app, "settings", switch_state(overlay), "true"), "true");
        eval(app, "main",
             "window.__VORMEL__.invoke('update_settings',"
             " { patch: { general: { showStatusOverlay: false } } })");
        EXPECT_EQ(value_in(app, "settings", switch_state(overlay), "false"), "false")
            << "the settings page kept showing the old value";
        EXPECT_EQ(stored(app)["general"]["showStatusOverlay"], false);
        EXPECT_EQ(stored(app)["general"]["launchAtLogin"], true);
        EXPECT_EQ(stored(app)["general"]["autoCheckUpdates"], true);
    });
}

// The frame GTK draws around the page, and its title-bar buttons, follow the page's theme: a
// dark page gets no light rim, and back in the light it gets no dark one.
TEST_F(SettingsPageOnGtk, TheFrameAroundThePageFollowsTheAppearanceChosenInThePage) {
    desktop_.run([&](App app) {
        ASSERT_NO_FATAL_FAILURE(open_settings_from_main(app));
        XDisplay x;
        ASSERT_TRUE(x.connected());
        const XWindowId window = x.wait_for("Vormel Settings");
        ASSERT_NE(window, 0u);
        ASSERT_TRUE(x.becomes_mapped(window, true));
        const unsigned frame = (x.facts(window).width - 720) / 2;
        ASSERT_GT(frame, 0u) << "no frame around the page to look at";

        vormel::test_support::XTree screen;
        ASSERT_TRUE(screen.connected());
        // The brightest channel of the frame's pixels at the middle of the left, right and
        // bottom edges, and of one pixel well inside the page.
        struct Look {
            unsigned frame_brightest = 0;
            unsigned frame_darkest = 255;
            unsigned page = 0;
        };
        auto look = [&] {
            const auto area = screen.area(window);
            const auto pixels = screen.pixels(area);
            Look seen;
            if (pixels.size() != std::size_t{area.width} * area.height)
                return seen;
            auto at = [&](unsigned px, unsigned py) {
                const std::uint32_t rgb = pixels[std::size_t{py} * area.width + px];
                return std::max({rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF});
            };
            auto note = [&](unsigned value) {
                seen.frame_brightest = std::max(seen.frame_brightest, value);
                seen.frame_darkest = std::min(seen.frame_darkest, value);
            };
            for (unsigned i = 0; i + 1 < frame; ++i) {  // the outermost pixel may be a border
                note(at(i + 1, area.height / 2));
                note(at(area.width - 2 - i, area.height / 2));
                note(at(area.width / 2, area.height - 2 - i));
            }
            seen.page = at(area.width / 2, area.height / 2);
            return seen;
        };
        const std::string dark_radio =
            R"(document.querySelector('[role=radiogroup][aria-label="Appearance"] [role=radio]:nth-child(3)'))";
        ASSERT_EQ(value_in(app, "settings", dark_radio + ".textContent", "Dark"), "Dark")
            << "the settings page never showed its General tab";

        struct Case {
            int radio;  // 1 Auto, 2 Light, 3 Dark
            std::string theme;
            bool dark;
        };
        const Case cases[] = {
            {3, "dark", true}, {2, "light", false}, {3, "dark", true}, {1, "light", false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.theme + " after radio " + std::to_string(c.radio));
            eval(
                app, "settings",
                R"(document.querySelector('[role=radiogroup][aria-label="Appearance"] [role=radio]:nth-child()" +
                    std::to_string(c.radio) + ")').click()");
            ASSERT_EQ(value_in(app, "settings", "document.documentElement.dataset.theme", c.theme),
                      c.theme);
            Look seen;
            const bool settled = eventually(
                [&] {
                    seen = look();
                    const bool page_dark = seen.page < 0x60;
                    const bool frame_dark = seen.frame_brightest < 0x80;
                    const bool frame_light = seen.frame_darkest >= 0x80;
                    return page_dark == c.dark && (c.dark ? frame_dark : frame_light);
                },
                10s);
            EXPECT_TRUE(settled) << "page " << seen.page << ", frame from " << seen.frame_darkest
                                 << " to " << seen.frame_brightest;
        }
    });
}

// Closed, the settings window lets its page go; a request shows a page built afresh, at the tab
// the request asks for, and a request for no tab brings back the tab the page showed last.
TEST_F(SettingsPageOnGtk, APageBuiltAgainAfterACloseOpensAtTheRequestedTabAndThenKeepsIt) {
    desktop_.run([&](App app) {
        ASSERT_NO_FATAL_FAILURE(open_settings_from_main(app));
        const std::string selected =
            "document.querySelector('[role=tab][aria-selected=true]')?.textContent ?? null";
        ASSERT_EQ(value_in(app, "settings", selected, "General"), "General");
        eval(app, "settings",
             "Array.from(document.querySelectorAll('[role=tab]'))"
             ".find((tab) => tab.textContent === 'About').click()");
        ASSERT_EQ(value_in(app, "settings", selected, "About"), "About");

        // Each step hides the window as a close does, marks the page it leaves, and asks again.
        struct Case {
            std::optional<vormel::settings::SettingsTab> tab;
            std::string shown;
        };
        for (const Case& c : {Case{vormel::settings::SettingsTab::Permissions, "Permissions"},
                              Case{std::nullopt, "Permissions"}}) {
            SCOPED_TRACE(c.shown);
            eval(app, "settings", "window.vormelLeftPage = true");
            ASSERT_EQ(value_in(app, "settings", "window.vormelLeftPage === true", true), true);
            ASSERT_TRUE(app.run_on_main_thread([app] {
                if (auto window = app.get_window("settings"))
                    EXPECT_TRUE(window->hide().has_value());
            }));
            ASSERT_TRUE(vormel::settings::schedule_open_settings_window(app, c.tab));
            EXPECT_EQ(value_in(app, "settings", selected, c.shown), c.shown);
            // A page built afresh, not the one that was hidden.
            EXPECT_EQ(value_in(app, "settings", "window.vormelLeftPage ?? false", false), false);
            EXPECT_EQ(value_in(app, "settings", "document.visibilityState", "visible"), "visible");
        }
    });
}

}  // namespace
