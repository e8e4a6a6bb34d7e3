#include "framework/global_shortcut/global_shortcut.h"
#include "framework/global_shortcut/repeat_filter.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "common/log.h"

namespace vormel::framework::global_shortcut {

namespace {

// ASCII only, whatever the locale: the page reads texts by the same rules.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// prefix + 'token' + suffix, built by appending (GCC 12 warns wrongly on chained literals).
std::string quoted(std::string_view prefix, std::string_view token, std::string_view suffix = {}) {
    std::string out(prefix);
    out.append("'").append(token).append("'").append(suffix);
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<unsigned> modifier_bit(const std::string& word) {
    if (word == "alt" || word == "option")
        return kAlt;
    if (word == "control" || word == "ctrl")
        return kControl;
    if (word == "shift")
        return kShift;
    if (word == "super" || word == "command" || word == "cmd")
        return kSuper;
    return std::nullopt;
}

struct NamedKey {
    const char* name;  // lower case
    const char* shown;
    KeySym keysym;
};

constexpr std::array kNamedKeys = {
    NamedKey{"space", "Space", XK_space},
    NamedKey{"enter", "Enter", XK_Return},
    NamedKey{"return", "Enter", XK_Return},
    NamedKey{"tab", "Tab", XK_Tab},
    NamedKey{"escape", "Esc", XK_Escape},
    NamedKey{"esc", "Esc", XK_Escape},
    NamedKey{"backspace", "Backspace", XK_BackSpace},
    NamedKey{"delete", "Delete", XK_Delete},
    NamedKey{"del", "Delete", XK_Delete},
    NamedKey{"insert", "Insert", XK_Insert},
    NamedKey{"home", "Home", XK_Home},
    NamedKey{"end", "End", XK_End},
    NamedKey{"pageup", "PageUp", XK_Prior},
    NamedKey{"pagedown", "PageDown", XK_Next},
    NamedKey{"up", "Up", XK_Up},
    NamedKey{"down", "Down", XK_Down},
    NamedKey{"left", "Left", XK_Left},
    NamedKey{"right", "Right", XK_Right},
    NamedKey{"minus", "-", XK_minus},
    NamedKey{"equal", "=", XK_equal},
    NamedKey{"comma", ",", XK_comma},
    NamedKey{"period", ".", XK_period},
    NamedKey{"slash", "/", XK_slash},
    NamedKey{"backslash", "\\", XK_backslash},
    NamedKey{"semicolon", ";", XK_semicolon},
    NamedKey{"quote", "'", XK_apostrophe},
    NamedKey{"backquote", "`", XK_grave},
    NamedKey{"bracketleft", "[", XK_bracketleft},
    NamedKey{"bracketright", "]", XK_bracketright},
};

std::optional<KeySym> key_symbol(const std::string& word) {
    if (word.size() == 1 && word[0] >= 'a' && word[0] <= 'z')
        return XK_a + (word[0] - 'a');
    if (word.size() == 1 && word[0] >= '0' && word[0] <= '9')
        return XK_0 + (word[0] - '0');
    if (word.size() >= 2 && word.size() <= 3 && word[0] == 'f') {
        int n = 0;
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (!std::isdigit(static_cast<unsigned char>(word[i])))
                return std::nullopt;
            n = n * 10 + (word[i] - '0');
        }
        if (n >= 1 && n <= 24 && word[1] != '0')
            return XK_F1 + (n - 1);
        return std::nullopt;
    }
    for (const auto& key : kNamedKeys)
        if (word == key.name)
            return key.keysym;
    return std::nullopt;
}

// ---- X errors ----------------------------------------------------------------------------------
// Grabs on our own connection fail with an X error (BadAccess: another client holds the key). The
// handler records errors of our connection and hands every other one to the handler that was
// installed before it, so that the toolkit's connection keeps its own error handling.
std::once_flag g_handler_once;
XErrorHandler g_previous_handler = nullptr;
std::mutex g_displays_mutex;
std::vector<Display*> g_displays;  // the connections of every GlobalShortcut
// An error reaches the thread whose XSync reads it: the one holding that service's mutex.
thread_local unsigned char g_last_error = 0;

bool ours(Display* display) {
    std::lock_guard lock(g_displays_mutex);
    return std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end();
}

int error_handler(Display* display, XErrorEvent* error) {
    if (ours(display)) {
        g_last_error = error->error_code;
        return 0;
    }
    return g_previous_handler ? g_previous_handler(display, error) : 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XkbFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

}  // namespace

std::string describe(const Hotkey& hotkey) {
    std::string out;
    if (hotkey.modifiers & kControl)
        out += "Ctrl+";
    if (hotkey.modifiers & kAlt)
        out += "Alt+";
    if (hotkey.modifiers & kShift)
        out += "Shift+";
    if (hotkey.modifiers & kSuper)
        out += "Super+";
    const KeySym sym = hotkey.keysym;
    if (sym >= XK_a && sym <= XK_z)
        out += static_cast<char>('A' + (sym - XK_a));
    else if (sym >= XK_0 && sym <= XK_9)
        out += static_cast<char>('0' + (sym - XK_0));
    else if (sym >= XK_F1 && sym <= XK_F24)
        out.append("F").append(std::to_string(sym - XK_F1 + 1));
    else {
        for (const auto& key : kNamedKeys)
            if (key.keysym == sym) {
                out += key.shown;
                return out;
            }
        out += "?";
    }
    return out;
}

std::expected<Hotkey, std::string> parse(std::string_view text) {
    if (trim(text).empty())
        return std::unexpected("the shortcut is empty");
    std::vector<std::string_view> tokens;
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        tokens.push_back(
            trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
        if (plus == std::string_view::npos)
            break;
        start = plus + 1;
    }
    Hotkey hotkey;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool last = i + 1 == tokens.size();
        if (tokens[i].empty())
            return std::unexpected(last ? "a key is missing after the last '+'"
                                        : "an empty part between '+' signs");
        const std::string word = lower(tokens[i]);
        if (!last) {
            const auto bit = modifier_bit(word);
            if (!bit) {
                if (key_symbol(word))
                    return std::unexpected(
                        quoted("", tokens[i], " is a key: nothing may follow it"));
                return std::unexpected(quoted("unknown modifier ", tokens[i]));
            }
            // "Ctrl+Ctrl+E" or "Alt+Alt+V" is a slip, not another shortcut.
            if (hotkey.modifiers & *bit)
                return std::unexpected(quoted("", tokens[i], " names a modifier given already"));
            hotkey.modifiers |= *bit;
            continue;
        }
        if (modifier_bit(word))
            return std::unexpected(quoted("a key is missing after the modifier ", tokens[i]));
        const auto sym = key_symbol(word);
        if (!sym)
            return std::unexpected(quoted("unknown key ", tokens[i]));
        hotkey.keysym = *sym;
        // A grab takes its key from every application, our own typing included: a key that
        // types must come with a modifier that typing never holds.
        const bool function_key = *sym >= XK_F1 && *sym <= XK_F24;
        if (!function_key && (hotkey.modifiers & (kAlt | kControl | kSuper)) == 0)
            return std::unexpected(quoted("Ctrl, Alt or Super must come with ", tokens[i],
                                          ": alone or with Shift only, the key could no longer "
                                          "be typed anywhere (only F1 to F24 may go without)"));
    }
    return hotkey;
}

// ---- the service -----------------------------------------------------------------------------

struct GlobalShortcut::Impl : std::enable_shared_from_this<Impl> {
    struct Grab {
        Hotkey hotkey;
        Handler handler;
        std::vector<KeyCode> keycodes;       // grabbed now
        unsigned mask = 0;                   // X modifier mask of the hotkey
        std::array<unsigned, 4> variants{};  // the lock variants grabbed with
        RepeatFilter keys;
    };

    explicit Impl(App application) : app(std::move(application)) {}

    ~Impl() {
        if (reader.joinable()) {
            {
                std::lock_guard lock(mutex);
                stopping = true;
            }
            poke();
            reader.join();
        }
        if (display) {
            std::lock_guard lock(mutex);
            for (auto& [id, grab] : grabs)
                ungrab(grab);
            XSync(display.get(), False);
            std::lock_guard displays(g_displays_mutex);
            std::erase(g_displays, display.get());
        }
        for (int fd : wake)
            if (fd >= 0)
                close(fd);
    }

    // Opens the connection and starts the reader; main thread, under the mutex.
    std::expected<void, std::string> connect() {
        if (display)
            return {};
        DisplayPtr opened(XOpenDisplay(nullptr));
        if (!opened)
            return std::unexpected(
                "no X display: global shortcuts need an X11 session (DISPLAY is not reachable)");
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(opened.get(), &opcode, &xkb_event, &error, &major, &minor))
            return std::unexpected("the X display has no keyboard extension (XKB)");
        if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0)
            return std::unexpected("global shortcut: cannot create a pipe");
        std::call_once(g_handler_once,
                       [] { g_previous_handler = XSetErrorHandler(error_handler); });
        {
            std::lock_guard displays(g_displays_mutex);
            g_displays.push_back(opened.get());
        }
        root = DefaultRootWindow(opened.get());
        // One press per physical press: held keys repeat as presses only, without releases.
        Bool supported = False;
        XkbSetDetectableAutoRepeat(opened.get(), True, &supported);
        XkbSelectEvents(opened.get(), XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                        XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        display = std::move(opened);
        read_modifier_masks();
        reader = std::thread([this] { read_events(); });
        return {};
    }

    // Which X modifier bits the Alt, Super and Num Lock keys set on this keymap.
    void read_modifier_masks() {
        alt_mask = Mod1Mask;
        super_mask = Mod4Mask;
        numlock_mask = Mod2Mask;
        XModifierKeymap* map = XGetModifierMapping(display.get());
        if (!map)
            return;
        unsigned alt = 0, super = 0, numlock = 0;
        for (int mod = 0; mod < 8; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                const KeyCode kc = map->modifiermap[mod * map->max_keypermod + k];
                if (kc == 0)
                    continue;
                const KeySym sym = XkbKeycodeToKeysym(display.get(), kc, 0, 0);
                if (sym == XK_Alt_L || sym == XK_Alt_R)
                    alt |= 1u << mod;
                else if (sym == XK_Super_L || sym == XK_Super_R)
                    super |= 1u << mod;
                else if (sym == XK_Num_Lock)
                    numlock |= 1u << mod;
            }
        }
        XFreeModifiermap(map);
        if (alt)
            alt_mask = alt;
        if (super)
            super_mask = super;
        if (numlock)
            numlock_mask = numlock;
    }

    unsigned x_mask(unsigned modifiers) const {
        unsigned mask = 0;
        if (modifiers & kAlt)
            mask |= alt_mask;
        if (modifiers & kControl)
            mask |= ControlMask;
        if (modifiers & kShift)
            mask |= ShiftMask;
        if (modifiers & kSuper)
            mask |= super_mask;
        return mask;
    }

    std::array<unsigned, 4> lock_variants() const {
        return {0u, LockMask, numlock_mask, LockMask | numlock_mask};
    }

    // The keycodes that carry `sym` in the first group, those with it unshifted first.
    std::vector<KeyCode> keycodes_of(KeySym sym) {
        std::unique_ptr<XkbDescRec, XkbFree> xkb(
            XkbGetMap(display.get(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        std::vector<KeyCode> plain, shifted;
        if (!xkb)
            return plain;
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
            if (XkbKeyNumGroups(xkb.get(), kc) == 0)
                continue;
            const int levels = XkbKeyGroupWidth(xkb.get(), kc, 0);
            for (int level = 0; level < levels; ++level) {
                if (XkbKeySymEntry(xkb.get(), kc, level, 0) != sym)
                    continue;
                (level == 0 ? plain : shifted).push_back(static_cast<KeyCode>(kc));
                break;
            }
        }
        return plain.empty() ? shifted : plain;
    }

    // Grabs every keycode of the hotkey with each lock variant; on an error nothing of this grab
    // stays. Under the mutex.
    std::expected<void, std::string> grab_keys(Grab& grab) {
        Display* d = display.get();
        grab.keycodes = keycodes_of(grab.hotkey.keysym);
        if (grab.keycodes.empty())
            return std::unexpected(describe(grab.hotkey) + ": this keyboard has no such key");
        grab.mask = x_mask(grab.hotkey.modifiers);
        grab.variants = lock_variants();
        XSync(d, False);
        g_last_error = 0;
        for (KeyCode kc : grab.keycodes)
            for (unsigned variant : grab.variants)
                XGrabKey(d, kc, grab.mask | variant, root, False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        const unsigned char error = g_last_error;
        g_last_error = 0;
        if (error == 0)
            return {};
        ungrab(grab);
        XSync(d, False);
        g_last_error = 0;
        if (error == BadAccess)
            return std::unexpected(describe(grab.hotkey) +
                                   " is already taken by another application");
        char text[128] = {};
        XGetErrorText(d, error, text, sizeof text);
        return std::unexpected(describe(grab.hotkey) + " could not be grabbed: " + text);
    }

    void ungrab(Grab& grab) {
        for (KeyCode kc : grab.keycodes)
            for (unsigned variant : grab.variants)
                XUngrabKey(display.get(), kc, grab.mask | variant, root);
        grab.keycodes.clear();
    }

    // After a keymap change: a hotkey whose keycodes or modifier bits moved is grabbed again.
    // The server also reports a "new keyboard" whenever another device types (XTest included);
    // then nothing moved, and the grabs stay as they are so that no press falls in between.
    void regrab_changed() {
        read_modifier_masks();
        for (auto& [id, grab] : grabs) {
            const auto keycodes = keycodes_of(grab.hotkey.keysym);
            if (keycodes == grab.keycodes && x_mask(grab.hotkey.modifiers) == grab.mask)
                continue;
            // The new places first, then the old ones go: no press falls in between.
            Grab old = grab;
            grab.keys.reset();
            if (auto grabbed = grab_keys(grab); !grabbed) {
                ungrab(old);
                vormel::log("framework: global shortcut: after a keyboard change: {}",
                            grabbed.error());
                continue;
            }
            for (KeyCode kc : old.keycodes)
                for (unsigned variant : old.variants)
                    if (std::find(grab.keycodes.begin(), grab.keycodes.end(), kc) ==
                            grab.keycodes.end() ||
                        std::find(grab.variants.begin(), grab.variants.end(), variant) ==
                            grab.variants.end() ||
                        old.mask != grab.mask)
                        XUngrabKey(display.get(), kc, old.mask | variant, root);
        }
    }

    void poke() {
        const char byte = 0;
        (void)!write(wake[1], &byte, 1);
    }

    // Whether one of the grab's keys is down now, by the server's keymap.
    bool any_down(const Grab& grab) {
        std::array<char, 32> keys{};
        XQueryKeymap(display.get(), keys.data());
        return std::any_of(grab.keycodes.begin(), grab.keycodes.end(),
                           [&](KeyCode kc) { return (keys[kc / 8] >> (kc % 8)) & 1; });
    }

    void drain_events() {
        while (XPending(display.get()) > 0) {
            XEvent event;
            XNextEvent(display.get(), &event);
            handle(event);
        }
    }

    // A key held at its grab may be let go while another window has the focus, and then its
    // release never comes here: the keymap tells. Events the query read first are handled
    // first, as they came before it. True while a key is still held so.
    bool release_keys_held_before() {
        bool waiting = false;
        for (auto& [id, grab] : grabs) {
            if (!grab.keys.was_held_before())
                continue;
            const bool down = any_down(grab);
            drain_events();
            if (!grab.keys.was_held_before())
                continue;
            if (down)
                waiting = true;
            else
                grab.keys.reset();
        }
        return waiting;
    }

    void read_events() {
        std::array<pollfd, 2> fds{pollfd{ConnectionNumber(display.get()), POLLIN, 0},
                                  pollfd{wake[0], POLLIN, 0}};
        while (true) {
            int timeout = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                drain_events();
                if (release_keys_held_before())
                    timeout = 30;  // ms: a look at the keymap until they are let go
            }
            if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
                return;
            if (fds[1].revents & POLLIN) {
                char drain[64];
                while (read(wake[0], drain, sizeof drain) > 0) {
                }
            }
        }
    }

    // Reader thread, under the mutex.
    void handle(XEvent& event) {
        if (event.type == KeyPress || event.type == KeyRelease) {
            const XKeyEvent& key = event.xkey;
            const unsigned relevant = ShiftMask | ControlMask | alt_mask | super_mask;
            for (auto& [id, grab] : grabs) {
                if (std::find(grab.keycodes.begin(), grab.keycodes.end(), key.keycode) ==
                    grab.keycodes.end())
                    continue;
                if (event.type == KeyPress) {
                    if (!grab.keys.down() && (key.state & relevant) != grab.mask)
                        continue;  // the key with other modifiers
                    if (auto state = grab.keys.press())
                        deliver(id, *state);
                    continue;
                }
                bool press_follows = false;
                if (grab.keys.down() && XEventsQueued(display.get(), QueuedAfterReading) > 0) {
                    XEvent next;
                    XPeekEvent(display.get(), &next);
                    press_follows = next.type == KeyPress && next.xkey.keycode == key.keycode &&
                                    next.xkey.time == key.time;
                }
                if (auto state = grab.keys.release(press_follows))
                    deliver(id, *state);
            }
            return;
        }
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer)
                regrab_changed();
            return;
        }
        if (event.type == xkb_event) {
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&event);
            if (xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbMapNotify)
                regrab_changed();
        }
    }

    // The handler runs on the main thread, if the hotkey is still registered by then.
    void deliver(std::uint64_t id, ShortcutState state) {
        std::weak_ptr<Impl> weak = weak_from_this();
        (void)app.run_on_main_thread([weak, id, state] {
            auto self = weak.lock();
            if (!self)
                return;
            Hotkey hotkey;
            Handler handler;
            {
                std::lock_guard lock(self->mutex);
                auto it = self->grabs.find(id);
                if (it == self->grabs.end())
                    return;
                hotkey = it->second.hotkey;
                handler = it->second.handler;
            }
            if (handler)
                handler(self->app, hotkey, ShortcutEvent{id, state});
        });
    }

    App app;
    mutable std::mutex mutex;  // the connection and the table: main thread and reader
    DisplayPtr display;
    ::Window root = 0;
    int xkb_event = 0;
    unsigned alt_mask = Mod1Mask, super_mask = Mod4Mask, numlock_mask = Mod2Mask;
    std::map<std::uint64_t, Grab> grabs;
    std::array<int, 2> wake{-1, -1};
    bool stopping = false;
    std::thread reader;
};

GlobalShortcut::GlobalShortcut(App app) : impl_(std::make_shared<Impl>(std::move(app))) {}

GlobalShortcut::~GlobalShortcut() = default;

std::expected<void, std::string> GlobalShortcut::register_hotkey(const Hotkey& hotkey,
                                                                 Handler handler) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->grabs.contains(hotkey.id()))
        return std::unexpected(describe(hotkey) + " is already registered");
    if (auto connected = impl_->connect(); !connected)
        return connected;
    Impl::Grab grab{hotkey, std::move(handler), {}, 0, {}, {}};
    if (auto grabbed = impl_->grab_keys(grab); !grabbed)
        return grabbed;
    // Chosen by pressing it, the hotkey is grabbed while its keys are still down: the server's
    // repeat of them would otherwise reach the handler as a press.
    if (impl_->any_down(grab))
        grab.keys.held_before();
    impl_->grabs.emplace(hotkey.id(), std::move(grab));
    impl_->poke();  // the reader may have to look at events our syncs queued
    return {};
}

std::expected<void, std::string> GlobalShortcut::unregister(const Hotkey& hotkey) {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->grabs.find(hotkey.id());
    if (it == impl_->grabs.end())
        return std::unexpected(describe(hotkey) + " is not registered");
    impl_->ungrab(it->second);
    XSync(impl_->display.get(), False);
    impl_->grabs.erase(it);
    impl_->poke();
    return {};
}

bool GlobalShortcut::is_registered(const Hotkey& hotkey) const {
    std::lock_guard lock(impl_->mutex);
    return impl_->grabs.contains(hotkey.id());
}

namespace {

class GlobalShortcutPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "global-shortcut"; }
    std::expected<void, std::string> init(App app) override {
        app.manage<GlobalShortcut>(app);
        return {};
    }
};

}  // namespace

std::unique_ptr<Plugin> plugin() {
    return std::make_unique<GlobalShortcutPlugin>();
}

}  // namespace vormel::framework::global_shortcut
