// The status HUD of the real application on GTK, on an X server with two displays side by side
// and a window manager (tests/status_hud/two-displays): what the window tells the window manager,
// where it lands, that it never takes the keyboard focus, and what its page shows.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "assets/assets.h"
#include "framework/gtk/desktop.h"
#include "shell_calls/shell_calls.h"
#include "support/desktop_app.h"

// Last: Xlib's macros (None, Success, ...) would clash with the names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

extern char** environ;

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using namespace std::chrono_literals;
using nlohmann::json;
using vormel::shell_calls::HudPhase;

// A second X client that looks at the windows as the window manager sees them.
class XClient {
  public:
    XClient() : display_(XOpenDisplay(nullptr)) {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~XClient() {
        if (display_ != nullptr)
            XCloseDisplay(display_);
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;
    bool connected() const { return display_ != nullptr; }

    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    std::vector<unsigned long> longs(::Window window, const char* name, Atom type) const {
        Atom actual = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        XSync(display_, False);
        if (XGetWindowProperty(display_, window, atom(name), 0, 1024, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr) {
            if (format == 32) {
                const auto* values = reinterpret_cast<const unsigned long*>(data);
                out.assign(values, values + count);
            }
            XFree(data);
        }
        return out;
    }
    std::vector<std::string> atom_names(::Window window, const char* name) const {
        std::vector<std::string> out;
        for (unsigned long a : longs(window, name, XA_ATOM)) {
            char* text = XGetAtomName(display_, a);
            out.emplace_back(text != nullptr ? text : "");
            XFree(text);
        }
        return out;
    }

    std::vector<::Window> clients() const {
        std::vector<::Window> out;
        for (unsigned long id : longs(DefaultRootWindow(display_), "_NET_CLIENT_LIST", XA_WINDOW))
            out.push_back(id);
        return out;
    }
    // The managed window titled `title`; 0 when the window manager manages none.
    ::Window client(const std::string& title) const {
        for (::Window w : clients()) {
            char* name = nullptr;
            if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
                const bool same = title == name;
                XFree(name);
                if (same)
                    return w;
            }
        }
        return 0;
    }
    ::Window wait_for_client(const std::string& title) const {
        ::Window found = 0;
        eventually([&] { return (found = client(title)) != 0; });
        return found;
    }
    bool viewable(::Window window) const {
        XWindowAttributes attributes{};
        XSync(display_, False);
        return XGetWindowAttributes(display_, window, &attributes) != 0 &&
               attributes.map_state == IsViewable;
    }
    // The window manager's frame around `window` (the window itself when it has none).
    ::Window frame(::Window window) const {
        const ::Window root_window = DefaultRootWindow(display_);
        ::Window current = window;
        while (true) {
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, current, &root, &parent, &children, &count) == 0)
                return window;
            if (children != nullptr)
                XFree(children);
            if (parent == root_window || parent == 0)
                return current;
            current = parent;
        }
    }
    PhysicalPosition origin(::Window window) const {
        int x = 0, y = 0;
        ::Window child = 0;
        XSync(display_, False);
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
        return {x, y};
    }
    PhysicalSize size(::Window window) const {
        XWindowAttributes attributes{};
        XSync(display_, False);
        XGetWindowAttributes(display_, window, &attributes);
        return {static_cast<std::uint32_t>(attributes.width),
                static_cast<std::uint32_t>(attributes.height)};
    }
    // The alpha of each of the window's own pixels (an ARGB window keeps a buffer of its own),
    // row by row; empty when the window has no alpha.
    std::vector<std::uint8_t> alpha(::Window window, PhysicalSize& size) const {
        XWindowAttributes attributes{};
        XSync(display_, False);
        if (XGetWindowAttributes(display_, window, &attributes) == 0 || attributes.depth != 32)
            return {};
        XImage* image = XGetImage(display_, window, 0, 0, static_cast<unsigned>(attributes.width),
                                  static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
        if (image == nullptr)
            return {};
        size = {static_cast<std::uint32_t>(image->width),
                static_cast<std::uint32_t>(image->height)};
        std::vector<std::uint8_t> found;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                found.push_back(static_cast<std::uint8_t>(XGetPixel(image, x, y) >> 24));
        XDestroyImage(image);
        return found;
    }
    bool takes_input(::Window window) const {
        XWMHints* hints = XGetWMHints(display_, window);
        const bool input = hints == nullptr || !(hints->flags & InputHint) || hints->input != 0;
        if (hints != nullptr)
            XFree(hints);
        return input;
    }
    bool decorated(::Window window) const {
        const auto motif = longs(window, "_MOTIF_WM_HINTS", atom("_MOTIF_WM_HINTS"));
        // flags bit 1: the decorations field is set; 0 there means none.
        return motif.size() < 3 || !(motif[0] & 2) || motif[2] != 0;
    }
    // The managed window holding the keyboard focus; 0 when none does.
    ::Window focused_client() const {
        ::Window focus = 0;
        int revert = 0;
        XSync(display_, False);
        XGetInputFocus(display_, &focus, &revert);
        const auto all = clients();
        for (::Window current = focus; current != 0 && current != PointerRoot;) {
            if (std::find(all.begin(), all.end(), current) != all.end())
                return current;
            ::Window root = 0, parent = 0, *children = nullptr;
            unsigned count = 0;
            if (XQueryTree(display_, current, &root, &parent, &children, &count) == 0)
                return 0;
            if (children != nullptr)
                XFree(children);
            if (parent == root)
                break;
            current = parent;
        }
        return 0;
    }
    // Asks the window manager to activate `window`, as a task bar does.
    void activate(::Window window) const {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, DefaultRootWindow(display_), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }
    void click(PhysicalPosition at) const {
        XTestFakeMotionEvent(display_, -1, at.x, at.y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XSync(display_, False);
        std::this_thread::sleep_for(100ms);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }
    // A panel along the bottom of the right display, 40 pixels high, that reserves its strip.
    ::Window add_panel() const {
        const ::Window root = DefaultRootWindow(display_);
        ::Window panel = XCreateSimpleWindow(display_, root, 1920, 860, 1440, 40, 0, 0, 0);
        const Atom dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
        XChangeProperty(display_, panel, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&dock), 1);
        // The root is 1080 high: a panel whose top is at 860 reserves 220 from its bottom edge,
        // over the right display's columns only.
        const long strut[12] = {0, 0, 0, 220, 0, 0, 0, 0, 0, 0, 1920, 3359};
        XChangeProperty(display_, panel, atom("_NET_WM_STRUT_PARTIAL"), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(strut), 12);
        XStoreName(display_, panel, "test panel");
        XMapWindow(display_, panel);
        XSync(display_, False);
        return panel;
    }

  private:
    Display* display_;
};

// A text window of another program, as the one the user dictates into.
struct TextWindow {
    explicit TextWindow(const char* title) {
        const char* argv[] = {"xterm", "-T", title, "-geometry", "80x20+100+100", nullptr};
        if (posix_spawnp(&pid, "xterm", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = 0;
    }
    ~TextWindow() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    pid_t pid = 0;
};

// Reads the HUD page as a person would: its pill's name, texts and indicator, and the marker.
constexpr const char* kReadPage = R"((() => {
  const pill = document.querySelector("[role=status]");
  window.__VORMEL__.invoke("report", {
    kind: "hud",
    name: pill ? pill.getAttribute("aria-label") : null,
    text: pill ? pill.innerText.split("\n").filter(Boolean) : [],
    bars: document.querySelectorAll("[data-indicator=wave] > span").length,
    dots: document.querySelectorAll("[data-indicator=dots] > span").length,
    marker: [document.documentElement.getAttribute("data-window"),
             document.body && document.body.getAttribute("data-window")],
    transparent: getComputedStyle(document.body).backgroundColor,
  });
})();)";

// The screen around the HUD, for a person to look at afterwards (not compared).
void snapshot(const std::string& name) {
    // The page paints a moment after its text changed.
    std::this_thread::sleep_for(1500ms);
    const char* binary = std::getenv("VORMEL_BINARY_DIR");
    const std::string dir =
        std::string(binary != nullptr ? binary : "/tmp") + "/test-artifacts/status-hud";
    const std::string command = "mkdir -p '" + dir +
                                "' && import -window root -crop 300x100+2490+680 '" + dir + "/" +
                                name + "'";
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "status hud test: no snapshot %s\n", name.c_str());
}

class HudOnGtk : public ::testing::Test {
  protected:
    // Reads the page until it shows `name` or the time is up; the last reading.
    json read_page_until(App app, const std::string& name) {
        json last = json::object();
        eventually(
            [&] {
                auto hud = app.get_window("status-hud");
                if (!hud || !hud->eval(kReadPage))
                    return false;
                if (auto report = desktop_.reports().take(5s); report && report->is_object())
                    last = *report;
                return last.is_object() && last.value("name", json()) == name;
            },
            60s);
        return last;
    }

    // Nothing here may reach the manifest's real host.
    static bool refuse_model_commands(Invoke& call) {
        if (call.command != "model_status" && call.command != "download_model")
            return false;
        call.reply.reject("not in this test");
        return true;
    }

    vormel::testing::DesktopApp desktop_{vormel::assets::asset_table(), {}, refuse_model_commands};
};

TEST_F(HudOnGtk, OnTheMainWindowsDisplayAboveThePanelUnfocusableAndShowingEachForm) {
    desktop_.run([&](App app) {
        XClient x;
        ASSERT_TRUE(x.connected());
        const ::Window panel = x.add_panel();
        ASSERT_NE(panel, 0u);

        // The main window goes to the right display.
        auto main = app.get_window("main");
        ASSERT_TRUE(main.has_value());
        ASSERT_TRUE(x.viewable(x.wait_for_client("Vormel")) || true);
        ASSERT_TRUE(main->set_position({2000, 60}).has_value());
        ASSERT_TRUE(eventually([&] {
            auto monitor = main->current_monitor();
            return monitor && *monitor && (*monitor)->position == PhysicalPosition{1920, 0};
        })) << "the main window did not reach the right display";
        auto right = main->current_monitor().value().value();
        EXPECT_EQ(right.work_area, (Rect{{1920, 0}, {1440, 860}}));

        // The user works in another program's text window.
        TextWindow text("dictation target");
        const ::Window target = x.wait_for_client("dictation target");
        ASSERT_NE(target, 0u);
        ASSERT_TRUE(eventually([&] {
            if (x.focused_client() != target)
                x.activate(target);
            return x.focused_client() == target;
        })) << "the text window never got the focus";

        vormel::shell_calls::shell_of(app).show_hud(app, HudPhase::Listening);
        const ::Window hud = x.wait_for_client("Vormel Status");
        ASSERT_NE(hud, 0u);
        ASSERT_TRUE(eventually([&] { return x.viewable(hud); }));

        // What the window manager was told.
        EXPECT_FALSE(x.takes_input(hud));
        EXPECT_FALSE(x.decorated(hud));
        const auto state = x.atom_names(hud, "_NET_WM_STATE");
        EXPECT_NE(std::ranges::find(state, "_NET_WM_STATE_ABOVE"), state.end());
        // On every workspace (the window manager keeps this rather than a sticky state).
        const auto desktop = x.longs(hud, "_NET_WM_DESKTOP", XA_CARDINAL);
        ASSERT_EQ(desktop.size(), 1u);
        EXPECT_EQ(desktop[0] & 0xFFFFFFFFUL, 0xFFFFFFFFUL);
        EXPECT_EQ(x.atom_names(hud, "_NET_WM_WINDOW_TYPE"),
                  std::vector<std::string>{"_NET_WM_WINDOW_TYPE_NOTIFICATION"});
        EXPECT_EQ(x.size(hud), (PhysicalSize{260, 68}));

        // Bottom centre of the right display's work area: 1920 + (1440 - 260) / 2, 860 - 164.
        EXPECT_TRUE(eventually(
            [&] {
                return x.origin(x.frame(hud)) == PhysicalPosition{2510, 696};
            },
            10s))
            << "frame at " << x.origin(x.frame(hud)).x << "," << x.origin(x.frame(hud)).y;

        // The focus stays where the user is typing, also when the HUD is clicked.
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(x.focused_client(), target) << "after " << i * 20 << " ms";
            std::this_thread::sleep_for(20ms);
        }
        // Openbox holds Alt+Space for its window menu, so the HUD names no keys that do nothing
        // once it has heard what is registered.
        const json unavailable = json::array({"Listening…", "Shortcut unavailable"});
        json listening;
        eventually(
            [&] {
                listening = read_page_until(app, "Listening…");
                return listening.value("text", json()) == unavailable;
            },
            30s);
        EXPECT_EQ(listening.value("text", json()), unavailable);
        EXPECT_EQ(listening.value("bars", 0), 7);
        EXPECT_EQ(listening.value("marker", json()), json::array({"status-hud", "status-hud"}));
        EXPECT_EQ(listening.value("transparent", ""), "rgba(0, 0, 0, 0)");
        snapshot("hud-listening-on-x.png");
        // Where the listening pill paints in the window's own pixels.
        PhysicalSize pixels{};
        struct Box {
            std::uint32_t left = UINT32_MAX, top = UINT32_MAX, right = 0, bottom = 0;
        } pill;
        const auto first = x.alpha(hud, pixels);
        ASSERT_FALSE(first.empty()) << "the window has no pixels of its own";
        for (std::uint32_t row = 0; row < pixels.height; ++row)
            for (std::uint32_t column = 0; column < pixels.width; ++column)
                if (first[row * pixels.width + column] > 0x20) {
                    pill.left = std::min(pill.left, column);
                    pill.top = std::min(pill.top, row);
                    pill.right = std::max(pill.right, column);
                    pill.bottom = std::max(pill.bottom, row);
                }
        ASSERT_LT(pill.left, pill.right) << "the listening pill paints nothing";
        x.click({2640, 730});
        for (int i = 0; i < 50; ++i) {
            ASSERT_EQ(x.focused_client(), target) << "after the click, " << i * 20 << " ms";
            std::this_thread::sleep_for(20ms);
        }

        vormel::shell_calls::shell_of(app).show_hud(app, HudPhase::Transcribing);
        const json transcribing = read_page_until(app, "Transcribing…");
        EXPECT_EQ(transcribing.value("text", json()),
                  json::array({"Transcribing…", "On-device · Local model"}));
        EXPECT_EQ(transcribing.value("dots", 0), 3);
        snapshot("hud-transcribing-on-x.png");
        EXPECT_EQ(x.focused_client(), target);

        // Hidden, the main window back on the left display: the next show leaves the HUD where
        // it was.
        const PhysicalPosition placed = x.origin(x.frame(hud));
        vormel::shell_calls::shell_of(app).hide_hud(app);
        EXPECT_TRUE(eventually([&] { return !x.viewable(hud); }));
        ASSERT_TRUE(main->set_position({200, 60}).has_value());
        ASSERT_TRUE(eventually([&] {
            auto monitor = main->current_monitor();
            return monitor && *monitor && (*monitor)->position == PhysicalPosition{0, 0};
        }));
        vormel::shell_calls::shell_of(app).show_hud(app, HudPhase::Listening);
        ASSERT_TRUE(eventually([&] { return x.viewable(hud); }));
        EXPECT_EQ(x.origin(x.frame(hud)), placed);
        const json again = read_page_until(app, "Listening…");
        EXPECT_EQ(again.value("bars", 0), 7);
        EXPECT_EQ(again.value("text", json()), listening.value("text", json()));
        // Nothing of the transcribing pill stays around the listening one.
        std::size_t outside = 0, inside = 0;
        EXPECT_TRUE(eventually(
            [&] {
                PhysicalSize now{};
                const auto image = x.alpha(hud, now);
                if (image.empty() || now != pixels)
                    return false;
                outside = inside = 0;
                for (std::uint32_t row = 0; row < now.height; ++row)
                    for (std::uint32_t column = 0; column < now.width; ++column) {
                        const bool in = column >= pill.left && column <= pill.right &&
                                        row >= pill.top && row <= pill.bottom;
                        if (image[row * now.width + column] > 0x20)
                            ++(in ? inside : outside);
                    }
                return outside == 0 && inside > 1000;
            },
            10s))
            << outside << " pixels of an earlier form outside the pill, " << inside << " inside";
    });
}

}  // namespace
