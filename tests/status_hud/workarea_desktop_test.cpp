// The work area GTK reports for the one display of the private world (Xvfb, no window manager):
// a panel's struts are taken off it, also when no window manager publishes a work area.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "framework/gtk/desktop.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;

// A panel of another program: a window with struts as `kind` ("_NET_WM_STRUT" or the partial one).
::Window add_panel(Display* display, const char* kind, const long* strut, int count) {
    const ::Window root = DefaultRootWindow(display);
    ::Window panel = XCreateSimpleWindow(display, root, 0, 0, 1920, 30, 0, 0, 0);
    XChangeProperty(display, panel, XInternAtom(display, kind, False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(strut), count);
    XMapWindow(display, panel);
    XSync(display, False);
    return panel;
}

Rect work_area(App app) {
    auto monitors = app.available_monitors();
    if (!monitors || monitors->size() != 1)
        return {};
    return monitors->front().work_area;
}

TEST(WorkArea, PanelsStrutsAreTakenOffWithoutAWindowManager) {
    TestAssets assets({{"/index.html", "<!doctype html><title>x</title>work area"}});
    Context context = test_context(assets.table());
    std::thread driver;
    auto builder = gtk_builder();
    builder.context(context);
    auto check = [](App app) {
        Display* display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        EXPECT_EQ(work_area(app), (Rect{{0, 0}, {1920, 1080}}));

        // A top panel with the plain struts, a right one with partial struts over rows 0-499.
        const long top[4] = {0, 0, 30, 0};
        const ::Window first = add_panel(display, "_NET_WM_STRUT", top, 4);
        const long right[12] = {0, 100, 0, 0, 0, 0, 0, 499, 0, 0, 0, 0};
        const ::Window second = add_panel(display, "_NET_WM_STRUT_PARTIAL", right, 12);
        EXPECT_EQ(work_area(app), (Rect{{0, 30}, {1820, 1050}}));

        // A hidden panel reserves nothing.
        XUnmapWindow(display, first);
        XSync(display, False);
        EXPECT_EQ(work_area(app), (Rect{{0, 0}, {1820, 1080}}));
        XDestroyWindow(display, second);
        XDestroyWindow(display, first);
        XCloseDisplay(display);
        EXPECT_EQ(work_area(app), (Rect{{0, 0}, {1920, 1080}}));
    };
    builder.setup([](App) -> std::expected<void, std::string> { return {}; });
    auto on_event = [&](App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        driver = std::thread([check, app] {
            check(app);
            app.exit(0);
        });
    };
    EXPECT_EQ(run_on_gtk(builder, on_event), 0);
    driver.join();
}

}  // namespace
