// How windows appear on the real GTK backend under Xvfb: clear to a compositor until their page
// has drawn a frame, every page served by one web process that runs them interpreted, and pages
// let go while hidden.
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "desktop.h"
#include "support/process_tree.h"
#include "x_display.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;

// The web processes that are children of this process and not in `before`.
std::set<pid_t> new_web_processes(const std::set<pid_t>& before = {}) {
    const auto tree = vormel::testing::process_tree();
    std::set<pid_t> found;
    auto [first, last] = tree.children.equal_range(getpid());
    for (auto it = first; it != last; ++it)
        if (tree.names.at(it->second) == "WebKitWebProces" && !before.contains(it->second))
            found.insert(it->second);
    return found;
}

// Whether `pid` has memory that is writable and executable at once (compiled script code).
bool has_writable_code(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms;
        fields >> range >> perms;
        if (perms.size() >= 3 && perms[1] == 'w' && perms[2] == 'x')
            return true;
    }
    return false;
}

// A page whose module script is `script`.
TestAssets module_page(const char* script) {
    return TestAssets({{"/index.html",
                        "<!doctype html><title>x</title>"
                        "<script type=\"module\" src=\"/app.js\"></script>"},
                       {"/app.js", script}});
}

// Runs `builder` and, once the application is ready, `steps` on a thread of its own; the labels of
// windows reported as painted go to `painted` when given. The application ends when the steps
// return, also at a failed assertion.
template <typename Steps>
void run_steps(Builder builder, Mailbox<std::string>* painted, Steps steps) {
    std::thread driver;
    auto on_event = [&](App app, RunEvent& event) {
        if (painted != nullptr && event.kind == RunEvent::Kind::WindowPainted)
            painted->put(event.label);
        if (event.kind != RunEvent::Kind::Ready)
            return;
        driver = std::thread([&, app] {
            steps(app);
            app.exit(0);
        });
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    driver.join();
}

// Runs `page` in a main window titled `title` and hands the driver the app, the X connection, the
// mapped window and the labels of the windows reported as painted.
template <typename Drive>
void drive_painted_window(const char* page, const char* title, Drive drive) {
    TestAssets assets({{"/index.html", page}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    main.title = title;
    context.main_window = main;

    Mailbox<std::string> painted;
    auto builder = gtk_builder();
    builder.context(context);
    run_steps(std::move(builder), &painted, [&](App app) {
        XDisplay x;
        const XWindowId window = x.wait_for(title);
        EXPECT_NE(window, 0u);
        if (window != 0 && x.becomes_mapped(window, true))
            drive(app, x, window, painted);
        else
            ADD_FAILURE() << "the window was never mapped";
    });
}

// A page that keeps its load from finishing for a while, so the window is seen before its
// first frame.
constexpr const char* kSlowPage =
    "<!doctype html><title>slow</title><script>"
    "const until = Date.now() + 1500; while (Date.now() < until) {}"
    "</script>slow page";

TEST(GtkWindowPaint, AShownWindowIsClearUntilItsPageDrewAFrameThenOpaqueAndReported) {
    drive_painted_window(
        kSlowPage, "vormel paint test",
        [](App app, XDisplay& x, XWindowId window, Mailbox<std::string>& painted) {
            // Mapped, and clear while the page is still loading.
            EXPECT_EQ(x.facts(window).opacity, std::optional<unsigned long>(0));
            EXPECT_EQ(painted.take(0ms), std::nullopt) << "painted before it could be seen";

            EXPECT_EQ(painted.take(), "main");
            EXPECT_TRUE(eventually([&] { return !x.facts(window).opacity.has_value(); }, 2s))
                << "still clear after its first frame";

            // Shown again: reported again once the kept page has drawn.
            auto kept = app.get_window("main");
            ASSERT_TRUE(kept.has_value());
            ASSERT_TRUE(kept->hide().has_value());
            ASSERT_TRUE(x.becomes_mapped(window, false));
            ASSERT_TRUE(kept->show().has_value());
            ASSERT_TRUE(x.becomes_mapped(window, true));
            EXPECT_EQ(painted.take(), "main");
            EXPECT_TRUE(eventually([&] { return !x.facts(window).opacity.has_value(); }, 2s));
            // A show of a shown window changes nothing.
            ASSERT_TRUE(kept->show().has_value());
            EXPECT_FALSE(x.facts(window).opacity.has_value());
            EXPECT_EQ(painted.take(300ms), std::nullopt);
        });
}

// A page that never asks for an animation frame the way the bridge does.
constexpr const char* kFramelessPage =
    "<!doctype html><title>frameless</title><script>"
    "window.requestAnimationFrame = function () { return 0; };"
    "</script>no frames";

TEST(GtkWindowPaint, AWindowWhosePageNeverSaysItDrewBecomesOpaqueAfterTheWait) {
    drive_painted_window(
        kFramelessPage, "vormel frameless test",
        [](App, XDisplay& x, XWindowId window, Mailbox<std::string>& painted) {
            EXPECT_EQ(x.facts(window).opacity, std::optional<unsigned long>(0));
            EXPECT_TRUE(eventually([&] { return !x.facts(window).opacity.has_value(); }, 6s))
                << "never became opaque";
            EXPECT_EQ(painted.take(0ms), std::nullopt);
        });
}

// Each page says, once loaded, what it was loaded as.
constexpr const char* kLoadedScript = R"(
await window.__VORMEL__.invoke("loaded", { search: location.search });
)";

// A GTK run of kLoadedScript's page with `main` as its main window: each page's load goes to
// `loaded` as its window's label followed by the page's query.
Builder loading_builder(const TestAssets& assets, const WindowOptions& main,
                        Mailbox<std::string>& loaded) {
    Context context = test_context(assets.table());
    context.main_window = main;
    auto builder = gtk_builder();
    builder.context(context).invoke_handler([&loaded](Invoke&& call) {
        if (call.command != "loaded")
            return false;
        loaded.put(call.window_label + call.args.value("search", std::string("?")));
        call.reply.resolve(nullptr);
        return true;
    });
    return builder;
}

// A transparent page that shows a wide red box, then only a small blue one in its middle, and
// says so once a frame of the new form has been drawn.
constexpr const char* kChangingFormScript = R"(
document.documentElement.style.background = "transparent";
document.body.style.cssText = "margin:0;background:transparent";
const box = document.createElement("div");
box.style.cssText = "position:absolute;left:20px;top:20px;width:280px;height:100px;background:#f00";
document.body.append(box);
const frames = (n) => new Promise((done) => {
    const step = () => (n-- > 0 ? requestAnimationFrame(step) : done());
    step();
});
await frames(3);
await new Promise((done) => setTimeout(done, 300));
box.style.cssText = "position:absolute;left:140px;top:50px;width:40px;height:40px;background:#00f";
await frames(3);
await new Promise((done) => setTimeout(done, 300));
await window.__VORMEL__.invoke("loaded", { search: "#changed" });
)";

// A transparent window's every frame starts from a cleared buffer: once its page changed form,
// nothing of the earlier form stays in the window's own pixels.
TEST(GtkWindowPaint, ATransparentWindowKeepsNothingOfItsPagesEarlierForm) {
    TestAssets assets = module_page(kChangingFormScript);
    WindowOptions main;
    main.label = "main";
    main.title = "vormel clear frames test";
    main.transparent = true;
    main.decorations = false;
    main.resizable = false;
    main.inner_size = {320, 140};
    const std::set<pid_t> before = new_web_processes();

    Mailbox<std::string> loaded;
    run_steps(loading_builder(assets, main, loaded), nullptr, [&](App app) {
        XDisplay x;
        const XWindowId window = x.wait_for("vormel clear frames test");
        EXPECT_NE(window, 0u);
        EXPECT_EQ(loaded.take(), "main#changed");
        const auto image = x.contents(window);
        ASSERT_GT(image.argb.size(), 0u) << "the window has no pixels of its own";
        std::size_t red = 0, blue = 0;
        for (const std::uint32_t pixel : image.argb) {
            const std::uint32_t alpha = pixel >> 24, r = (pixel >> 16) & 0xff, b = pixel & 0xff;
            if (alpha > 0x10 && r > 0x80 && b < 0x40)
                ++red;
            if (alpha > 0x80 && b > 0x80 && r < 0x40)
                ++blue;
        }
        EXPECT_EQ(red, 0u) << "pixels of the earlier form stayed";
        EXPECT_GT(blue, 1000u) << "the new form was not drawn";

        // An opaque window beside it shares its web process, and both keep their pages.
        WindowOptions opaque;
        opaque.label = "opaque";
        ASSERT_TRUE(app.create_window(opaque).has_value());
        EXPECT_EQ(loaded.take(), "opaque#changed");
        EXPECT_EQ(new_web_processes(before).size(), 1u);
    });
}

TEST(GtkWindowPaint, EveryWindowsPageRunsInOneWebProcess) {
    TestAssets assets = module_page(kLoadedScript);
    WindowOptions main;
    main.label = "main";
    const std::set<pid_t> before = new_web_processes();

    Mailbox<std::string> loaded;
    run_steps(loading_builder(assets, main, loaded), nullptr, [&](App app) {
        EXPECT_EQ(loaded.take(), "main");
        // A window built later, shown or hidden, and one built after the first was closed.
        WindowOptions shown;
        shown.label = "shown";
        WindowOptions hidden;
        hidden.label = "hidden";
        hidden.visible = false;
        ASSERT_TRUE(app.create_window(shown).has_value());
        ASSERT_TRUE(app.create_window(hidden).has_value());
        std::set<std::string> labels;
        for (int i = 0; i < 2; ++i)
            labels.insert(loaded.take().value_or("none"));
        EXPECT_EQ(labels, (std::set<std::string>{"shown", "hidden"}));
        ASSERT_TRUE(app.get_window("shown")->close().has_value());
        WindowOptions later;
        later.label = "later";
        ASSERT_TRUE(app.create_window(later).has_value());
        EXPECT_EQ(loaded.take(), "later");

        const auto web = new_web_processes(before);
        EXPECT_EQ(web.size(), 1u);
        // Our pages run in the script interpreter: no compiler's code pages in the process.
        for (const pid_t pid : web)
            EXPECT_FALSE(has_writable_code(pid)) << "web process " << pid;
    });
}

// A window that lets its page go while hidden: the page goes at once, the web process with the
// last page; shown again, a new page is built (from the page asked for, in the web process of
// any page still open) and the window appears once that page has drawn.
TEST(GtkWindowPaint, AWindowThatLetsItsPageGoWhileHiddenBuildsANewPageAndAppearsOncePainted) {
    TestAssets assets = module_page(kLoadedScript);
    WindowOptions main;
    main.label = "main";
    main.title = "vormel release test";
    main.release_page_when_hidden = true;
    const std::set<pid_t> before = new_web_processes();
    auto ours = [&] { return new_web_processes(before); };

    Mailbox<std::string> loaded;
    Mailbox<std::string> painted;
    auto steps = [&](App app) {
        XDisplay x;
        const XWindowId window = x.wait_for("vormel release test");
        ASSERT_NE(window, 0u);
        EXPECT_EQ(loaded.take(), "main");
        EXPECT_EQ(painted.take(), "main");
        WindowOptions other;
        other.label = "other";
        ASSERT_TRUE(app.create_window(other).has_value());
        EXPECT_EQ(loaded.take(), "other");
        EXPECT_EQ(painted.take(), "other");
        auto kept = app.get_window("main");
        ASSERT_TRUE(kept.has_value());

        // Hidden beside another page, shown at a page of the caller's choosing.
        ASSERT_TRUE(kept->hide().has_value());
        ASSERT_TRUE(x.becomes_mapped(window, false));
        ASSERT_TRUE(kept->show_page("index.html?step=7").has_value());
        ASSERT_TRUE(x.becomes_mapped(window, true));
        EXPECT_EQ(loaded.take(), "main?step=7");
        EXPECT_EQ(painted.take(), "main");
        EXPECT_TRUE(eventually([&] { return !x.facts(window).opacity.has_value(); }, 3s))
            << "still clear after its new page drew";
        EXPECT_EQ(ours().size(), 1u) << "the new page got a web process of its own";

        // Hidden as the last page: no web process stays; shown the plain way: its own page.
        ASSERT_TRUE(app.get_window("other")->close().has_value());
        ASSERT_TRUE(kept->hide().has_value());
        EXPECT_TRUE(eventually([&] { return ours().empty(); }, 20s))
            << "a web process outlived every page";
        ASSERT_TRUE(kept->show().has_value());
        EXPECT_EQ(loaded.take(), "main");
        EXPECT_EQ(painted.take(), "main");
        EXPECT_TRUE(x.becomes_mapped(window, true));
        EXPECT_EQ(ours().size(), 1u);
    };
    run_steps(loading_builder(assets, main, loaded), &painted, steps);
}

// A page that says when it loaded and each time it is hidden or shown ("#hidden", "#visible").
constexpr const char* kVisibilityScript = R"(
document.addEventListener("visibilitychange", () =>
    window.__VORMEL__.invoke("loaded", { search: "#" + document.visibilityState }));
await window.__VORMEL__.invoke("loaded", { search: location.search });
)";

// A window that keeps its page for a while after it is hidden: shown again within that time it
// comes back with the same page; hidden longer, the page goes, the web process with it, and the
// next show builds a new one.
TEST(GtkWindowPaint, AWindowThatKeepsItsPageForAWhileLetsItGoOnlyOnceHiddenThatLong) {
    TestAssets assets = module_page(kVisibilityScript);
    WindowOptions main;
    main.label = "main";
    main.title = "vormel kept page test";
    main.release_page_when_hidden = true;
    main.release_page_after = 1500ms;
    const std::set<pid_t> before = new_web_processes();
    auto ours = [&] { return new_web_processes(before); };

    Mailbox<std::string> loaded;
    Mailbox<std::string> painted;
    auto steps = [&](App app) {
        XDisplay x;
        const XWindowId window = x.wait_for("vormel kept page test");
        ASSERT_NE(window, 0u);
        EXPECT_EQ(loaded.take(), "main");
        EXPECT_EQ(painted.take(), "main");
        auto kept = app.get_window("main");
        ASSERT_TRUE(kept.has_value());

        // Back soon: the same page sees itself hidden and shown again, and draws; a new page
        // would have said it loaded.
        ASSERT_TRUE(kept->hide().has_value());
        EXPECT_EQ(loaded.take(), "main#hidden");
        ASSERT_TRUE(kept->show().has_value());
        EXPECT_EQ(loaded.take(), "main#visible");
        EXPECT_EQ(painted.take(), "main");
        ASSERT_TRUE(x.becomes_mapped(window, true));
        EXPECT_EQ(ours().size(), 1u);

        // Hidden for longer than that: the page goes, and with the last page the web process.
        ASSERT_TRUE(kept->hide().has_value());
        EXPECT_EQ(loaded.take(), "main#hidden");
        EXPECT_TRUE(eventually([&] { return ours().empty(); }, 20s))
            << "the page outlived its time";
        ASSERT_TRUE(kept->show().has_value());
        EXPECT_EQ(loaded.take(), "main");
        EXPECT_EQ(painted.take(), "main");
        EXPECT_TRUE(x.becomes_mapped(window, true));
    };
    run_steps(loading_builder(assets, main, loaded), &painted, steps);
}

}  // namespace
