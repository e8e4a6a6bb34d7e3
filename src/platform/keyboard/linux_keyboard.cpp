// X11: characters typed with XTest, whatever the keyboard layout.
//
// A character the current keymap has is typed with its own keycode and exactly the modifiers its
// level needs. Any other character is typed through a spare keycode (one with no symbols) that is
// mapped to the character's keysym for the key press and given back afterwards.
//
// The typing never shares a keyboard with the user's hands. It goes out through a master keyboard
// of our own (an XInput 2 master with its own XTest keyboard, made for a text and removed once
// typing pauses): its modifiers, locks and focus are its own, so a key the user holds cannot reach
// a key of the text, and what the user presses meanwhile goes, untouched and in order, to the
// window that has the focus. Its focus follows the user's before every chunk. No keyboard is
// grabbed: a device grab kills some servers (Xwayland with a compositor keyboard, Xephyr) and
// loses the keys pressed during it.
// Clients read every keycode with the core keyboard's keymap, so characters are looked up there,
// and borrowed keycodes are mapped there; our master has a copy of that keymap for the server's
// own handling of the keys. While a grab of the core keyboard is active (a shortcut held), the
// server gives the core events of every keyboard the core keyboard's modifiers: the text waits
// until no key but a modifier is held on it.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard/keyboard.h"

namespace vormel::platform::keyboard {

namespace {

// A client translates a key event with the keymap it reads when it gets to the event, not with the
// one in force when the key was pressed, and a busy client gets to it late: a borrowed keycode
// keeps its meaning while typing goes on, is mapped anew only when it has not been used for
// kSettle, and is given back when the typing has paused for kIdle. Each borrowed keycode carries
// two symbols, one per level, and keycodes are mapped anew in batches, so that a text with more
// characters than spare keycodes pays the settle wait once per batch, not once per character.
constexpr auto kSettle = std::chrono::milliseconds(250);
// A client reads a changed keymap after the notice of the change, and a busy one (chromium)
// handles a key that follows at once with the old one: the key is lost. A keycode just mapped is
// first typed this long after the change.
constexpr auto kFresh = std::chrono::milliseconds(15);
constexpr auto kIdle = std::chrono::milliseconds(500);
// How much of the text after a chunk gets keys ready while the chunk goes out.
constexpr std::size_t kAhead = 200;
// A person taps a shortcut in well under a second (about 100 ms is usual); a key held longer is
// held on purpose, and the text goes out anyway rather than waiting for it.
constexpr auto kReleaseWait = std::chrono::seconds(1);
// The name our master keyboard and pointer take (the server adds " keyboard" and " pointer"),
// followed by our process id.
constexpr std::string_view kMasterName = "Vormel typing ";

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XkbFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using XkbPtr = std::unique_ptr<XkbDescRec, XkbFree>;

struct ModmapFree {
    void operator()(XModifierKeymap* map) const { XFreeModifiermap(map); }
};
using ModmapPtr = std::unique_ptr<XModifierKeymap, ModmapFree>;

// Errors on our own connection are counted instead of ending the process; errors of any other
// connection (the toolkit's) go on to the handler that was installed before. Installed once and
// never swapped, so that other modules chaining their own handlers stay in place.
std::once_flag g_handler_once;
XErrorHandler g_previous_handler = nullptr;
std::mutex g_trap_mutex;
std::atomic<Display*> g_trap_display{nullptr};
std::atomic<Display*> g_trap_typer{nullptr};

int trap_handler(Display* display, XErrorEvent* error) {
    if (display == g_trap_display.load() || display == g_trap_typer.load())
        return 0;
    return g_previous_handler ? g_previous_handler(display, error) : 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display, Display* typer = nullptr)
        : lock_(g_trap_mutex), display_(display), typer_(typer) {
        std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(trap_handler); });
        g_trap_display = display;
        g_trap_typer = typer;
    }
    ~ErrorTrap() {
        if (typer_)
            XSync(typer_, False);
        XSync(display_, False);
        g_trap_display = nullptr;
        g_trap_typer = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
    Display* display_;
    Display* typer_;
};

// The keysym that stands for a code point: Latin-1 keysyms are the code points themselves, every
// other character has its Unicode keysym.
KeySym keysym_for(char32_t cp) {
    if (cp == U'\n' || cp == U'\r')
        return XK_Return;
    if (cp == U'\t')
        return XK_Tab;
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0))
        return NoSymbol;
    if (cp <= 0xFF)
        return static_cast<KeySym>(cp);
    return static_cast<KeySym>(0x1000000 + cp);
}

struct KeyStroke {
    KeyCode keycode = 0;
    unsigned int mods = 0;
    std::chrono::steady_clock::time_point usable{};  // a keycode just mapped: not before then
};

// The modifiers that select `level` of the key type, if any do without Caps Lock.
std::optional<unsigned int> level_mods(XkbKeyTypePtr type, int level) {
    if (level == 0)
        return 0u;
    for (int e = 0; e < type->map_count; ++e) {
        const XkbKTMapEntryRec& entry = type->map[e];
        // Lock-dependent levels differ with Caps Lock: not a position to rely on.
        if (entry.active && entry.level == level && !(entry.mods.mask & LockMask))
            return entry.mods.mask;
    }
    return std::nullopt;
}

// Where each keysym sits in the current group of the keymap, with the modifiers of its level;
// the first position with the fewest modifiers wins.
std::map<KeySym, KeyStroke> keymap_positions(XkbDescPtr xkb, int group) {
    std::map<KeySym, KeyStroke> positions;
    auto fewer = [](unsigned int a, unsigned int b) {
        return __builtin_popcount(a) < __builtin_popcount(b);
    };
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
        const int groups = XkbKeyNumGroups(xkb, kc);
        if (groups == 0)
            continue;
        const int g = group < groups ? group : 0;
        XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
        for (int level = 0; level < type->num_levels; ++level) {
            const KeySym sym = XkbKeySymEntry(xkb, kc, level, g);
            if (sym == NoSymbol)
                continue;
            const std::optional<unsigned int> mods = level_mods(type, level);
            if (!mods)
                continue;
            auto it = positions.find(sym);
            if (it == positions.end() || fewer(*mods, it->second.mods))
                positions[sym] = KeyStroke{static_cast<KeyCode>(kc), *mods};
        }
    }
    return positions;
}

class LinuxKeyboard final : public Keyboard {
  public:
    ~LinuxKeyboard() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (giver_.joinable())
            giver_.join();
    }

    void post_unicode_chunk(std::u32string_view chunk, std::u32string_view following) override {
        {
            std::lock_guard lock(mutex_);
            if (!connect())
                return;
            type(chunk, following.substr(0, std::min(following.size(), kAhead)));
            last_typed_ = Clock::now();
        }
        wake_.notify_all();
    }

  private:
    using Clock = std::chrono::steady_clock;
    // A borrowed keycode: its two symbols (the same twice when it carries one), the modifiers
    // of each level, and when it was last typed.
    struct Borrow {
        std::array<KeySym, 2> syms{};
        std::array<std::optional<unsigned int>, 2> mods;
        Clock::time_point used;
        Clock::time_point mapped;
    };

    bool connect() {
        if (display_)
            return true;
        DisplayPtr display(XOpenDisplay(nullptr));
        DisplayPtr typer(XOpenDisplay(nullptr));
        if (!display || !typer)
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
            return false;
        int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(display.get(), nullptr, &xkb_event_, nullptr, &xkb_major,
                               &xkb_minor))
            return false;
        xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(typer.get(), nullptr, nullptr, nullptr, &xkb_major, &xkb_minor))
            return false;
        // The keymap is kept between texts and read anew only after the server says it changed.
        constexpr unsigned int kMapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display.get(), XkbUseCoreKbd, kMapChanges, kMapChanges);
        int first_event = 0, first_error = 0;
        if (XQueryExtension(display.get(), "XInputExtension", &xi_opcode_, &first_event,
                            &first_error)) {
            int xi_major = 2, xi_minor = 2;
            const bool display_xi2 =
                XIQueryVersion(display.get(), &xi_major, &xi_minor) == Success &&
                (xi_major > 2 || (xi_major == 2 && xi_minor >= 2));
            xi_major = 2, xi_minor = 2;
            xi2_ = display_xi2 && XIQueryVersion(typer.get(), &xi_major, &xi_minor) == Success;
        }
        if (xi2_) {
            int pointer = 0;
            if (XIGetClientPointer(display.get(), 0, &pointer))
                core_pointer_ = pointer;
            int count = 0;
            XIDeviceInfo* devices = XIQueryDevice(display.get(), XIAllMasterDevices, &count);
            for (int i = 0; i < count; ++i)
                if (devices[i].deviceid == core_pointer_)
                    core_keyboard_ = devices[i].attachment;
            XIFreeDeviceInfo(devices);
            xi2_ = core_pointer_ >= 0 && core_keyboard_ >= 0;
        }
        display_ = std::move(display);
        typer_ = std::move(typer);
        if (xi2_)
            remove_stale_masters();
        giver_ = std::thread([this] { give_back_when_idle(); });
        return true;
    }

    // The keys go out through our own master keyboard where the server has XInput 2.2; without
    // it, through the core keyboard.
    Display* typer() const { return master_keyboard_ >= 0 ? typer_.get() : display_.get(); }

    static std::optional<pid_t> master_owner(std::string_view name) {
        if (!name.starts_with(kMasterName))
            return std::nullopt;
        name.remove_prefix(kMasterName.size());
        if (!name.ends_with(" pointer"))
            return std::nullopt;
        name.remove_suffix(std::string_view(" pointer").size());
        if (name.empty() || name.size() > 9)
            return std::nullopt;
        pid_t pid = 0;
        for (char c : name) {
            if (c < '0' || c > '9')
                return std::nullopt;
            pid = pid * 10 + (c - '0');
        }
        return pid;
    }

    // A master left by a process of ours that ended without removing it (killed) would stay
    // for the server's life.
    void remove_stale_masters() {
        ErrorTrap trap(display_.get());
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllMasterDevices, &count);
        std::vector<int> stale;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XIMasterPointer)
                continue;
            const auto pid = master_owner(devices[i].name);
            if (pid && *pid != getpid() && kill(*pid, 0) != 0 && errno == ESRCH)
                stale.push_back(devices[i].deviceid);
        }
        XIFreeDeviceInfo(devices);
        for (int id : stale) {
            XIRemoveMasterInfo remove{XIRemoveMaster, id, XIFloating, 0, 0};
            XIChangeHierarchy(display_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove),
                              1);
        }
    }

    // Makes our master keyboard if there is none; false when the server would not. Called
    // with errors trapped.
    bool make_master() {
        if (master_keyboard_ >= 0)
            return true;
        if (!xi2_)
            return false;
        Display* typer = typer_.get();
        std::string name = std::string(kMasterName) + std::to_string(getpid());
        XIAddMasterInfo add{XIAddMaster, name.data(), True, True};
        XIChangeHierarchy(typer, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&add), 1);
        XSync(typer, False);
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(typer, XIAllMasterDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XIMasterPointer && name + " pointer" == devices[i].name) {
                master_pointer_ = devices[i].deviceid;
                master_keyboard_ = devices[i].attachment;
            }
        }
        XIFreeDeviceInfo(devices);
        if (master_keyboard_ < 0)
            return false;
        // XTest and the core requests of this connection now act on our master.
        XISetClientPointer(typer, None, master_pointer_);
        copy_keymap_to_master();
        return true;
    }

    void remove_master() {
        if (master_pointer_ < 0)
            return;
        ErrorTrap trap(display_.get(), typer_.get());
        XIRemoveMasterInfo remove{XIRemoveMaster, master_pointer_, XIFloating, 0, 0};
        XIChangeHierarchy(display_.get(), reinterpret_cast<XIAnyHierarchyChangeInfo*>(&remove), 1);
        XSync(display_.get(), False);
        master_pointer_ = master_keyboard_ = -1;
        focus_now_ = None;
        locked_now_ = 0;
    }

    // A new master starts with the server's default keymap: it gets the core keyboard's, so that
    // the server handles each key as the clients read it (no key of the text acts as a modifier).
    void copy_keymap_to_master() {
        XkbPtr core(XkbGetMap(display_.get(), XkbAllMapComponentsMask, XkbUseCoreKbd));
        if (!core)
            return;
        core->device_spec = static_cast<unsigned short>(master_keyboard_);
        XkbSetMap(typer_.get(), XkbAllMapComponentsMask, core.get());
        XkbLockModifiers(typer_.get(), XkbUseCoreKbd, 0xFF, 0);
        XkbLockGroup(typer_.get(), XkbUseCoreKbd, 0);
        locked_now_ = 0;
    }

    // Our master's focus goes where the user's is, and its pointer where the user's pointer is
    // (a focus that follows the pointer then finds the same window, and our pointer's cursor
    // hides under the user's).
    void follow_focus() {
        if (master_keyboard_ < 0)
            return;
        Display* display = display_.get();
        Window focus = None;
        if (XIGetFocus(display, core_keyboard_, &focus) != Success)
            return;
        Window root = None, child = None;
        double root_x = 0, root_y = 0, win_x = 0, win_y = 0;
        XIButtonState buttons{};
        XIModifierState mods{};
        XIGroupState group{};
        if (XIQueryPointer(display, core_pointer_, DefaultRootWindow(display), &root, &child,
                           &root_x, &root_y, &win_x, &win_y, &buttons, &mods, &group)) {
            if (buttons.mask)
                XFree(buttons.mask);
            XIWarpPointer(typer_.get(), master_pointer_, None, root, 0, 0, 0, 0, root_x, root_y);
        }
        if (focus != focus_now_) {
            XISetFocus(typer_.get(), master_keyboard_, focus, CurrentTime);
            focus_now_ = focus;
        }
    }

    void tap(KeyCode keycode) {
        XTestFakeKeyEvent(typer(), keycode, True, CurrentTime);
        XTestFakeKeyEvent(typer(), keycode, False, CurrentTime);
    }

    void set_locked_mods(unsigned int mods) {
        if (mods == locked_now_)
            return;
        XkbLockModifiers(typer(), XkbUseCoreKbd, 0xFF, mods);
        locked_now_ = mods;
    }

    // Raw key events of the core keyboard, only while typing: left selected, they would pile up
    // unread between texts.
    void select_raw_keys(bool on) {
        if (!xi2_)
            return;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on) {
            XISetMask(bits.data(), XI_RawKeyPress);
            XISetMask(bits.data(), XI_RawKeyRelease);
        }
        XIEventMask mask{core_keyboard_, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(display_.get(), DefaultRootWindow(display_.get()), &mask, 1);
    }

    static bool is_down(const std::array<char, 32>& keys, KeyCode kc) {
        return (keys[kc / 8] & (1 << (kc % 8))) != 0;
    }
    static void set_down(std::array<char, 32>& keys, KeyCode kc, bool down) {
        if (down)
            keys[kc / 8] = static_cast<char>(keys[kc / 8] | (1 << (kc % 8)));
        else
            keys[kc / 8] = static_cast<char>(keys[kc / 8] & ~(1 << (kc % 8)));
    }

    // Reads every queued event: raw key events of the core keyboard keep `down_` as the server
    // has it, and a changed keymap is noted.
    void drain_events() {
        Display* display = display_.get();
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MappingNotify || event.type == xkb_event_) {
                keymap_changed_ = true;
                continue;
            }
            XGenericEventCookie& cookie = event.xcookie;
            if (cookie.type != GenericEvent || cookie.extension != xi_opcode_ ||
                !XGetEventData(display, &cookie))
                continue;
            if (cookie.evtype == XI_RawKeyPress || cookie.evtype == XI_RawKeyRelease) {
                const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
                if (raw->detail >= 0 && raw->detail < 256)
                    set_down(down_, static_cast<KeyCode>(raw->detail),
                             cookie.evtype == XI_RawKeyPress);
            }
            XFreeEventData(display, &cookie);
        }
    }

    std::vector<KeyCode> modifier_keycodes() {
        std::vector<KeyCode> out;
        ModmapPtr modmap(XGetModifierMapping(display_.get()));
        if (!modmap)
            return out;
        for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
            const KeyCode kc = modmap->modifiermap[i];
            if (kc != 0 && std::find(out.begin(), out.end(), kc) == out.end())
                out.push_back(kc);
        }
        return out;
    }

    // The keys other than modifiers held on the core keyboard now, but those already waited for.
    std::vector<KeyCode> held_keys() {
        std::erase_if(held_too_long_, [&](KeyCode kc) { return !is_down(down_, kc); });
        auto listed = [](const std::vector<KeyCode>& list, KeyCode kc) {
            return std::find(list.begin(), list.end(), kc) != list.end();
        };
        std::vector<KeyCode> waiting;
        for (int code = 8; code < 256; ++code) {
            const auto kc = static_cast<KeyCode>(code);
            if (is_down(down_, kc) && !listed(modifiers_, kc) && !listed(held_too_long_, kc))
                waiting.push_back(kc);
        }
        return waiting;
    }

    // Waits, until `deadline` at most, until no key but a modifier is held on the core keyboard.
    // Keys still down when a wait ran out are not waited for again until they have been let go.
    void wait_until_keys_released(Clock::time_point deadline) {
        Display* display = display_.get();
        while (true) {
            const std::vector<KeyCode> waiting = held_keys();
            const auto now = Clock::now();
            if (waiting.empty())
                return;
            if (now >= deadline) {
                held_too_long_.insert(held_too_long_.end(), waiting.begin(), waiting.end());
                return;
            }
            // A raw release wakes the wait at once; without raw events it looks again soon.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            if (!xi2_)
                left = std::min<decltype(left)>(left, 5);
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (XPending(display) == 0)
                poll(&fd, 1, static_cast<int>(left));
            drain_events();
            if (!xi2_)
                XQueryKeymap(display, down_.data());
        }
    }

    void type(std::u32string_view text, std::u32string_view following) {
        Display* display = display_.get();
        ErrorTrap trap(display, typer_.get());

        select_raw_keys(true);
        if (!keymap_)
            read_keymap();
        // The answer to the keys' query has brought every event sent before it.
        XQueryKeymap(display, down_.data());
        drain_events();
        XQueryKeymap(display, down_.data());
        const auto release_deadline = Clock::now() + kReleaseWait;
        wait_until_keys_released(release_deadline);
        if (keymap_changed_)
            read_keymap();

        XkbDescPtr xkb = keymap_.get();
        XkbStateRec state{};
        if (!xkb || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
            select_raw_keys(false);
            return;
        }
        // Through the core keyboard (no master of our own) its locks are set for each key and put
        // back at the end; our own master's are ours alone.
        const bool own_master = make_master();
        const unsigned int locked_before = state.locked_mods;
        if (!own_master)
            locked_now_ = state.locked_mods;
        follow_focus();
        // Our master types in the first group, whatever group the user's keyboard is in.
        const int group = own_master ? 0 : state.group;

        // A new keymap (setxkbmap) replaces what we borrowed: those keycodes are no longer ours.
        std::erase_if(borrowed_, [&](const auto& entry) {
            const KeyCode kc = entry.first;
            return XkbKeyNumGroups(xkb, kc) == 0 ||
                   XkbKeySymEntry(xkb, kc, 0, 0) != entry.second.syms[0];
        });
        auto positions = keymap_positions(xkb, group);
        for (const auto& [kc, borrow] : borrowed_)
            for (KeySym sym : borrow.syms)
                positions.erase(sym);
        std::vector<KeyCode> spare;
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
            if (XkbKeyNumGroups(xkb, kc) == 0)
                spare.push_back(static_cast<KeyCode>(kc));

        auto keysyms = [](std::u32string_view part, std::vector<KeySym>& out) {
            for (char32_t cp : part)
                if (const KeySym sym = keysym_for(cp); sym != NoSymbol)
                    out.push_back(sym);
        };
        std::vector<KeySym> syms;
        keysyms(text, syms);
        // Keycodes for the whole chunk at once, before its first key: the wait for a fresh
        // mapping then runs while the keys before the first borrowed one go out.
        borrow_batch(syms, positions, spare);
        // And for what follows, as far as that needs no wait: the chunks after this one then
        // find their keys mapped long enough ago to be typed at once.
        if (!following.empty()) {
            std::vector<KeySym> ahead;
            keysyms(following, ahead);
            borrow_ahead(syms, ahead, positions, spare);
        }
        for (std::size_t i = 0; i < syms.size(); ++i) {
            const KeySym sym = syms[i];
            std::optional<KeyStroke> stroke;
            if (auto it = positions.find(sym); it != positions.end())
                stroke = it->second;
            else
                stroke = find_borrowed(sym);
            if (!stroke) {
                borrow_batch(std::span(syms).subspan(i), positions, spare);
                stroke = find_borrowed(sym);
            }
            if (!stroke)
                continue;  // no keycode to spare: this character cannot be typed
            std::this_thread::sleep_until(stroke->usable);
            // A key the user presses now (a shortcut) may start a grab: the server would give
            // the keys of the text the user's modifiers meanwhile. Each key is answered for
            // before the next, so a press the server took before it has been reported by then.
            drain_events();
            wait_until_keys_released(std::max(release_deadline, Clock::now() + kReleaseWait));
            set_locked_mods(stroke->mods);
            tap(stroke->keycode);
            XSync(typer(), False);
        }
        if (!own_master)
            set_locked_mods(locked_before);
        select_raw_keys(false);
        XSync(display, False);
        drain_events();
    }

    void read_keymap() {
        keymap_changed_ = false;
        keymap_.reset(XkbGetMap(display_.get(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        modifiers_ = modifier_keycodes();
    }

    bool is_borrowed(KeySym sym) const {
        return std::any_of(borrowed_.begin(), borrowed_.end(), [sym](const auto& entry) {
            return entry.second.syms[0] == sym || entry.second.syms[1] == sym;
        });
    }

    std::optional<KeyStroke> find_borrowed(KeySym sym) {
        for (auto& [kc, borrow] : borrowed_) {
            for (std::size_t level = 0; level < 2; ++level) {
                if (borrow.syms[level] == sym && borrow.mods[level]) {
                    borrow.used = Clock::now();
                    return KeyStroke{kc, *borrow.mods[level], borrow.mapped + kFresh};
                }
            }
        }
        return std::nullopt;
    }

    // Maps keycodes for the characters of `rest` that have none, two to a keycode: spare ones
    // first, then those borrowed longest ago (preferring ones `rest` does not need), after one
    // wait until no client can still be reading the earlier meaning of any of them.
    void borrow_batch(std::span<const KeySym> rest, const std::map<KeySym, KeyStroke>& positions,
                      std::vector<KeyCode>& spare) {
        Display* display = display_.get();
        std::vector<KeySym> missing;
        std::vector<KeyCode> needed_keycodes;
        for (KeySym sym : rest) {
            if (positions.contains(sym) ||
                std::find(missing.begin(), missing.end(), sym) != missing.end())
                continue;
            bool borrowed = false;
            for (const auto& [kc, borrow] : borrowed_) {
                if (borrow.syms[0] == sym || borrow.syms[1] == sym) {
                    borrowed = true;
                    needed_keycodes.push_back(kc);
                }
            }
            if (!borrowed)
                missing.push_back(sym);
        }
        if (missing.empty())
            return;

        const std::size_t wanted = (missing.size() + 1) / 2;
        std::vector<KeyCode> keycodes;
        while (keycodes.size() < wanted && !spare.empty()) {
            keycodes.push_back(spare.back());
            spare.pop_back();
        }
        if (keycodes.size() < wanted && !borrowed_.empty()) {
            // Oldest first, those the rest of the text needs last.
            std::vector<std::pair<bool, std::pair<Clock::time_point, KeyCode>>> order;
            for (const auto& [kc, borrow] : borrowed_) {
                const bool needed = std::find(needed_keycodes.begin(), needed_keycodes.end(), kc) !=
                                    needed_keycodes.end();
                order.push_back({needed, {borrow.used, kc}});
            }
            std::sort(order.begin(), order.end());
            Clock::time_point settled;
            for (const auto& [needed, entry] : order) {
                // A keycode the rest still needs goes only when nothing else is left.
                if (keycodes.size() >= wanted || (needed && !keycodes.empty()))
                    break;
                keycodes.push_back(entry.second);
                settled = std::max(settled, entry.first + kSettle);
                borrowed_.erase(entry.second);
            }
            // A wait there must be: it is stretched to the last use of every keycode the rest
            // does not need (only a little longer, they were all used in the last moments), so
            // that the batches after this one find them settled and do not wait. The keycodes
            // taken are mapped as soon as they are settled: the wait for a fresh mapping then
            // runs during the stretch.
            Clock::time_point stretched = settled;
            if (settled > Clock::now()) {
                for (const auto& [needed, entry] : order)
                    if (!needed && borrowed_.contains(entry.second))
                        stretched = std::max(stretched, entry.first + kSettle);
            }
            XSync(display, False);
            std::this_thread::sleep_until(settled);
            map_keycodes(keycodes, missing, spare);
            XFlush(display);
            std::this_thread::sleep_until(stretched);
            return;
        }
        map_keycodes(keycodes, missing, spare);
    }

    // Maps keycodes, without waiting, for characters of `following` that have none: spare ones,
    // and borrowed ones that no client can still be reading, that `chunk` does not need and whose
    // next use in `following` comes later than that of the characters they take (or never).
    // Characters go in the order they come; the keycodes needed last go first.
    void borrow_ahead(std::span<const KeySym> chunk, std::span<const KeySym> following,
                      const std::map<KeySym, KeyStroke>& positions, std::vector<KeyCode>& spare) {
        auto first_use = [&](KeySym sym) {
            const auto it = std::find(following.begin(), following.end(), sym);
            return static_cast<std::size_t>(it - following.begin());  // size() when never
        };
        std::vector<KeySym> missing;
        for (KeySym sym : following)
            if (!positions.contains(sym) && !is_borrowed(sym) &&
                std::find(missing.begin(), missing.end(), sym) == missing.end())
                missing.push_back(sym);
        if (missing.empty())
            return;
        std::vector<std::pair<std::size_t, KeyCode>> reusable;  // next use, keycode
        const auto now = Clock::now();
        for (const auto& [kc, borrow] : borrowed_) {
            const bool in_chunk = std::any_of(chunk.begin(), chunk.end(), [&](KeySym sym) {
                return sym == borrow.syms[0] || sym == borrow.syms[1];
            });
            if (!in_chunk && borrow.used + kSettle <= now)
                reusable.push_back(
                    {std::min(first_use(borrow.syms[0]), first_use(borrow.syms[1])), kc});
        }
        std::sort(reusable.begin(), reusable.end(), std::greater<>());
        std::vector<KeyCode> keycodes;
        std::size_t taken = 0;  // of `reusable`
        for (std::size_t m = 0; m < missing.size(); m += 2) {
            if (!spare.empty()) {
                keycodes.push_back(spare.back());
                spare.pop_back();
            } else if (taken < reusable.size() && reusable[taken].first > first_use(missing[m])) {
                keycodes.push_back(reusable[taken].second);
                borrowed_.erase(reusable[taken].second);
                ++taken;
            } else {
                break;
            }
        }
        map_keycodes(keycodes, missing, spare);
    }

    // Maps `keycodes` to `missing`, two to a keycode, in order; spare again what gets none.
    void map_keycodes(std::vector<KeyCode>& keycodes, std::vector<KeySym>& missing,
                      std::vector<KeyCode>& spare) {
        Display* display = display_.get();
        if (keycodes.empty())
            return;
        missing.resize(std::min(missing.size(), 2 * keycodes.size()));

        // One request for each run of neighbouring keycodes.
        std::sort(keycodes.begin(), keycodes.end());
        std::vector<std::array<KeySym, 2>> syms(keycodes.size());
        for (std::size_t k = 0; k < keycodes.size(); ++k) {
            const KeySym first = 2 * k < missing.size() ? missing[2 * k] : NoSymbol;
            const KeySym second = 2 * k + 1 < missing.size() ? missing[2 * k + 1] : first;
            // One symbol goes on both levels: alone, the server would derive a lower-case
            // first level from a capital.
            syms[k] = {first, second};
        }
        for (std::size_t start = 0; start < keycodes.size();) {
            std::size_t end = start + 1;
            while (end < keycodes.size() && keycodes[end] == keycodes[end - 1] + 1)
                ++end;
            std::vector<KeySym> run;
            for (std::size_t k = start; k < end; ++k)
                run.insert(run.end(), syms[k].begin(), syms[k].end());
            XChangeKeyboardMapping(display, keycodes[start], 2, run.data(),
                                   static_cast<int>(end - start));
            start = end;
        }
        for (std::size_t k = 0; k < keycodes.size(); ++k)
            if (syms[k][0] == NoSymbol)
                spare.push_back(keycodes[k]);

        // The server picks each keycode's key type from its symbols: the modifiers of its
        // levels are read back rather than assumed.
        XkbPtr xkb(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
        for (std::size_t k = 0; k < keycodes.size(); ++k) {
            const KeyCode kc = keycodes[k];
            if (syms[k][0] == NoSymbol)
                continue;
            Borrow borrow{syms[k], {}, Clock::now(), Clock::now()};
            if (xkb && XkbKeyNumGroups(xkb.get(), kc) > 0) {
                XkbKeyTypePtr type = XkbKeyKeyType(xkb.get(), kc, 0);
                for (int level = 0; level < 2 && level < type->num_levels; ++level)
                    if (XkbKeySymEntry(xkb.get(), kc, level, 0) == syms[k][level])
                        borrow.mods[level] = level_mods(type, level);
            }
            borrowed_[kc] = borrow;
        }
    }

    // Borrowed keycodes, and our master, go back once the typing has paused long enough for every
    // client to have read the keys typed with them, and at the latest when the keyboard is dropped.
    void give_back_when_idle() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (borrowed_.empty() && master_pointer_ < 0) {
                if (stop_)
                    return;
                wake_.wait(lock);
                continue;
            }
            const auto due = last_typed_ + (stop_ ? kSettle : kIdle);
            if (Clock::now() < due) {
                wake_.wait_until(lock, due);
                continue;
            }
            give_back();
            // Our pointer's cursor would stay behind where the user's pointer was.
            remove_master();
        }
    }

    void give_back() {
        Display* display = display_.get();
        ErrorTrap trap(display);
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (const auto& [kc, borrow] : borrowed_) {
            // Only what still holds our symbol: a keymap loaded since then is the user's.
            int per = 0;
            KeySym* now = XGetKeyboardMapping(display, kc, 1, &per);
            const bool ours = now && per >= 1 && now[0] == borrow.syms[0];
            if (now)
                XFree(now);
            if (ours)
                XChangeKeyboardMapping(display, kc, 2, none, 1);
        }
        XSync(display, False);
        borrowed_.clear();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    DisplayPtr display_;  // the core keyboard: the keymap, the user's focus and keys
    DisplayPtr typer_;    // the connection whose keyboard is our master
    XkbPtr keymap_;       // read once, and again after the server reports a change
    std::vector<KeyCode> modifiers_;
    bool keymap_changed_ = false;
    int xkb_event_ = 0;
    std::map<KeyCode, Borrow> borrowed_;
    Clock::time_point last_typed_;
    unsigned int locked_now_ = 0;
    int xi_opcode_ = 0;
    bool xi2_ = false;
    int core_pointer_ = -1;
    int core_keyboard_ = -1;
    int master_pointer_ = -1;
    int master_keyboard_ = -1;
    Window focus_now_ = None;
    std::array<char, 32> down_{};  // keys held on the core keyboard, as last reported
    std::vector<KeyCode> held_too_long_;
    bool stop_ = false;
    std::thread giver_;  // last: started after, and joined before, everything it uses
};

}  // namespace

std::shared_ptr<Keyboard> linux_keyboard() {
    return std::make_shared<LinuxKeyboard>();
}

}  // namespace vormel::platform::keyboard
