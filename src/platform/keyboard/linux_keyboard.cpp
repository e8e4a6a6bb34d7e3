// X11: characters typed with XTest, whatever the keyboard layout.
//
// A character the current keymap has is typed with its own keycode and exactly the modifiers its
// level needs. Any other character is typed through a spare keycode (one with no symbols) that is
// mapped to the character's keysym for the key press and given back afterwards.
//
// The typing never races the user's hands. A key other than a modifier held down (the Space of the
// shortcut that just finished the dictation) keeps the shortcut's grab active, and whatever is
// typed meanwhile goes to the grab, not to the focused window: the text waits until it is let go.
// Modifiers the user holds are lifted for the typing, so that a held Alt cannot turn text into
// shortcuts. While a chunk goes out the user's own keyboards are held still (grabbed, their events
// queued in the server until the chunk is done; not under Xwayland and Xephyr, which a grab of
// their keyboard kills), so that a modifier pressed meanwhile cannot reach
// a key of the text; for keys another program plays through XTest the raw key events are read
// between keys, and a modifier pressed meanwhile is lifted before the next key once the server has
// reported it. A lifted key is pressed again afterwards
// only when it was held through XTest (another program playing keys) and is still held: its release
// will come through XTest too. A key the user holds on a keyboard of their own is not pressed
// again through XTest: its release comes from that keyboard and would leave the XTest keyboard
// holding it, and later XTest presses of that key would be taken for repeats and lost.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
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

int trap_handler(Display* display, XErrorEvent* error) {
    if (display == g_trap_display.load())
        return 0;
    return g_previous_handler ? g_previous_handler(display, error) : 0;
}

class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display) : lock_(g_trap_mutex), display_(display) {
        std::call_once(g_handler_once, [] { g_previous_handler = XSetErrorHandler(trap_handler); });
        g_trap_display = display;
    }
    ~ErrorTrap() {
        XSync(display_, False);
        g_trap_display = nullptr;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

  private:
    std::unique_lock<std::mutex> lock_;
    Display* display_;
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
        if (xtest_keyboard_)
            XCloseDevice(display_.get(), xtest_keyboard_);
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
        if (!display)
            return false;
        int event = 0, error = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
            return false;
        int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (!XkbQueryExtension(display.get(), nullptr, &xkb_event_, nullptr, &xkb_major,
                               &xkb_minor))
            return false;
        // The keymap is kept between texts and read anew only after the server says it changed.
        constexpr unsigned int kMapChanges = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(display.get(), XkbUseCoreKbd, kMapChanges, kMapChanges);
        // Raw events reach a client that holds no grab from version 2.1 on. Without them a lifted
        // modifier is never pressed again: a lost hold is better than a key stuck down.
        int first_event = 0, first_error = 0;
        if (XQueryExtension(display.get(), "XInputExtension", &xi_opcode_, &first_event,
                            &first_error)) {
            int xi_major = 2, xi_minor = 2;
            raw_events_ = XIQueryVersion(display.get(), &xi_major, &xi_minor) == Success &&
                          (xi_major > 2 || (xi_major == 2 && xi_minor >= 1));
        }
        xtest_keyboard_ = open_xtest_keyboard(display.get());
        display_ = std::move(display);
        giver_ = std::thread([this] { give_back_when_idle(); });
        return true;
    }

    // The XTest keyboard of our master keyboard: the device our fake keys come from.
    XDevice* open_xtest_keyboard(Display* display) {
        if (xi_opcode_ == 0)
            return nullptr;
        int pointer = 0;
        if (!XIGetClientPointer(display, 0, &pointer))
            return nullptr;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        int master = -1, xtest = -1;
        for (int i = 0; i < count; ++i)
            if (devices[i].deviceid == pointer)
                master = devices[i].attachment;
        for (int i = 0; i < count; ++i)
            if (devices[i].use == XISlaveKeyboard && devices[i].attachment == master &&
                std::string_view(devices[i].name).ends_with("XTEST keyboard"))
                xtest = devices[i].deviceid;
        XIFreeDeviceInfo(devices);
        if (xtest < 0)
            return nullptr;
        master_keyboard_ = master;
        xtest_keyboard_id_ = xtest;
        ErrorTrap trap(display);
        return XOpenDevice(display, static_cast<XID>(xtest));
    }

    // The keys the XTest keyboard itself holds down (all up when it cannot be asked).
    std::array<char, 32> xtest_keys_down() {
        std::array<char, 32> keys{};
        if (!xtest_keyboard_)
            return keys;
        XDeviceState* state = XQueryDeviceState(display_.get(), xtest_keyboard_);
        if (!state)
            return keys;
        auto* input = state->data;
        for (int i = 0; i < state->num_classes; ++i) {
            if (input->c_class == KeyClass) {
                const auto* key = reinterpret_cast<XKeyState*>(input);
                std::copy_n(key->keys, keys.size(), keys.begin());
            }
            input = reinterpret_cast<XInputClass*>(reinterpret_cast<char*>(input) + input->length);
        }
        XFreeDeviceState(state);
        return keys;
    }

    // The user's own keyboards (every keyboard of ours but the XTest one), held still while a
    // chunk goes out. A key the user presses meanwhile would reach the server between our check
    // of the state and our next key, and that key would carry it: no check can close that gap.
    // A grabbed keyboard is taken off the master keyboard and, frozen, keeps its events queued in
    // the server; they are delivered, in order, when it is let go after the chunk. A keyboard
    // another client holds stays as it is.
    std::vector<int> hold_user_keyboards() {
        std::vector<int> held;
        if (xi_opcode_ == 0 || master_keyboard_ < 0)
            return held;
        Display* display = display_.get();
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        std::vector<int> ids;
        bool grab_kills = false;
        for (int i = 0; i < count; ++i) {
            if (devices[i].use != XISlaveKeyboard || devices[i].attachment != master_keyboard_ ||
                devices[i].deviceid == xtest_keyboard_id_)
                continue;
            ids.push_back(devices[i].deviceid);
            // Xwayland dies of XTest keys typed into a synchronous grab of its compositor
            // keyboard, and Xephyr of letting go of a grab of its keyboard: there nothing is
            // held still.
            const std::string_view name = devices[i].name;
            grab_kills = grab_kills || name.starts_with("xwayland-") || name.starts_with("Xephyr ");
        }
        XIFreeDeviceInfo(devices);
        if (grab_kills)
            return held;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        for (int id : ids) {
            XIEventMask mask{id, static_cast<int>(bits.size()), bits.data()};
            if (XIGrabDevice(display, id, DefaultRootWindow(display), CurrentTime, 0,
                             XIGrabModeSync, XIGrabModeAsync, False, &mask) == GrabSuccess)
                held.push_back(id);
        }
        return held;
    }

    void let_go_user_keyboards(std::vector<int>& held) {
        for (int id : held)
            XIUngrabDevice(display_.get(), id, CurrentTime);
        held.clear();
    }

    void tap(KeyCode keycode) {
        XTestFakeKeyEvent(display_.get(), keycode, True, CurrentTime);
        XTestFakeKeyEvent(display_.get(), keycode, False, CurrentTime);
    }

    void set_locked_mods(unsigned int mods) {
        if (mods == locked_now_)
            return;
        XkbLockModifiers(display_.get(), XkbUseCoreKbd, 0xFF, mods);
        locked_now_ = mods;
    }

    // Raw key events of every device, only while typing: left selected, they would pile up
    // unread between texts.
    void select_raw_keys(bool on) {
        if (!raw_events_)
            return;
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        if (on) {
            XISetMask(bits.data(), XI_RawKeyPress);
            XISetMask(bits.data(), XI_RawKeyRelease);
        }
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(display_.get(), DefaultRootWindow(display_.get()), &mask, 1);
    }

    // A modifier lifted for the typing and whether the user still holds it. A raw event on a
    // lifted key is the user's, except the one release of our own lifting (whichever of the two
    // releases comes first, the key ends up not held either way).
    struct Lifted {
        KeyCode keycode = 0;
        bool held = true;
        bool own_release_pending = true;
        bool through_xtest = false;  // held on the XTest keyboard: pressed again if still held
    };

    // Reads every queued event; raw key events on lifted keys update `lifted`, and a changed
    // keymap is noted. True when a modifier key was pressed.
    bool drain_events(std::vector<Lifted>& lifted) {
        Display* display = display_.get();
        bool modifier_pressed = false;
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
                if (cookie.evtype == XI_RawKeyPress &&
                    std::find(modifiers_.begin(), modifiers_.end(), raw->detail) !=
                        modifiers_.end())
                    modifier_pressed = true;
                for (Lifted& key : lifted) {
                    if (key.keycode != raw->detail)
                        continue;
                    if (cookie.evtype == XI_RawKeyPress)
                        key.held = true;
                    else if (key.own_release_pending)
                        key.own_release_pending = false;
                    else
                        key.held = false;
                }
            }
            XFreeEventData(display, &cookie);
        }
        return modifier_pressed;
    }

    static bool is_down(const std::array<char, 32>& keys, KeyCode kc) {
        return (keys[kc / 8] & (1 << (kc % 8))) != 0;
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

    // Waits, at most kReleaseWait, until no key but a modifier is down, and returns the keys
    // then down. Keys still down when a wait ran out are not waited for again until they have
    // been let go.
    std::array<char, 32> wait_until_keys_released(const std::vector<KeyCode>& modifiers) {
        Display* display = display_.get();
        const auto deadline = Clock::now() + kReleaseWait;
        std::vector<Lifted> none;
        while (true) {
            std::array<char, 32> keys{};
            XQueryKeymap(display, keys.data());
            std::erase_if(held_too_long_, [&](KeyCode kc) { return !is_down(keys, kc); });
            auto listed = [](const std::vector<KeyCode>& list, KeyCode kc) {
                return std::find(list.begin(), list.end(), kc) != list.end();
            };
            std::vector<KeyCode> waiting;
            for (int code = 8; code < 256; ++code) {
                const auto kc = static_cast<KeyCode>(code);
                if (is_down(keys, kc) && !listed(modifiers, kc) && !listed(held_too_long_, kc))
                    waiting.push_back(kc);
            }
            const auto now = Clock::now();
            if (waiting.empty())
                return keys;
            if (now >= deadline) {
                held_too_long_.insert(held_too_long_.end(), waiting.begin(), waiting.end());
                return keys;
            }
            // A raw release wakes the wait at once; without raw events it looks again soon.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            if (!raw_events_)
                left = std::min<decltype(left)>(left, 5);
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            if (XPending(display) == 0)
                poll(&fd, 1, static_cast<int>(left));
            drain_events(none);
        }
    }

    // Puts the locks back and presses again the lifted keys the user still holds, also when the
    // typing stops half-way.
    struct Restore {
        LinuxKeyboard& keyboard;
        unsigned int locked_before = 0;
        std::vector<Lifted> lifted;
        std::vector<int> held_keyboards;
        ~Restore() {
            Display* display = keyboard.display_.get();
            keyboard.set_locked_mods(locked_before);
            XSync(display, False);
            keyboard.drain_events(lifted);
            for (const Lifted& key : lifted)
                if (key.held && key.through_xtest && keyboard.raw_events_)
                    XTestFakeKeyEvent(display, key.keycode, True, CurrentTime);
            keyboard.select_raw_keys(false);
            // Last: what the user pressed meanwhile comes after the text and our restoring.
            keyboard.let_go_user_keyboards(held_keyboards);
            XSync(display, False);
            std::vector<Lifted> none;
            keyboard.drain_events(none);
        }
    };

    void type(std::u32string_view text, std::u32string_view following) {
        Display* display = display_.get();
        ErrorTrap trap(display);

        select_raw_keys(true);
        if (!keymap_)
            read_keymap();
        const std::array<char, 32> down = wait_until_keys_released(modifiers_);
        // The answer to the keys' query has brought every event sent before it. Only the
        // keymap's are taken here: a raw release still queued may be the user's letting go of a
        // modifier about to be lifted.
        XEvent change;
        while (XCheckTypedEvent(display, xkb_event_, &change) ||
               XCheckTypedEvent(display, MappingNotify, &change))
            keymap_changed_ = true;
        if (keymap_changed_)
            read_keymap();

        XkbDescPtr xkb = keymap_.get();
        XkbStateRec state{};
        if (!xkb || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
            select_raw_keys(false);
            return;
        }
        Restore restore{*this, state.locked_mods, {}, {}};
        locked_now_ = state.locked_mods;
        // A new keymap (setxkbmap) replaces what we borrowed: those keycodes are no longer ours.
        std::erase_if(borrowed_, [&](const auto& entry) {
            const KeyCode kc = entry.first;
            return XkbKeyNumGroups(xkb, kc) == 0 ||
                   XkbKeySymEntry(xkb, kc, 0, 0) != entry.second.syms[0];
        });
        auto positions = keymap_positions(xkb, state.group);
        for (const auto& [kc, borrow] : borrowed_)
            for (KeySym sym : borrow.syms)
                positions.erase(sym);
        std::vector<KeyCode> spare;
        for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc)
            if (XkbKeyNumGroups(xkb, kc) == 0)
                spare.push_back(static_cast<KeyCode>(kc));

        // Modifier keys held down now: lifted while typing. A key the XTest keyboard holds that
        // the server no longer counts as down was let go on another keyboard: the XTest keyboard
        // lets go of it too, unseen by any window.
        const std::array<char, 32> xtest_down = xtest_keys_down();
        for (int code = 8; code < 256; ++code) {
            const auto kc = static_cast<KeyCode>(code);
            if (is_down(xtest_down, kc) && !is_down(down, kc))
                XTestFakeKeyEvent(display, kc, False, CurrentTime);
        }
        lift(down, xtest_down, restore.lifted);
        set_locked_mods(0);
        if (state.latched_mods)
            XkbLatchModifiers(display, XkbUseCoreKbd, 0xFF, 0);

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
        // After the mapping: a keyboard taken off the master keyboard would miss it.
        restore.held_keyboards = hold_user_keyboards();
        bool recheck = false;
        for (std::size_t i = 0; i < syms.size(); ++i) {
            const KeySym sym = syms[i];
            std::optional<KeyStroke> stroke;
            if (auto it = positions.find(sym); it != positions.end())
                stroke = it->second;
            else
                stroke = find_borrowed(sym);
            if (!stroke) {
                let_go_user_keyboards(restore.held_keyboards);
                borrow_batch(std::span(syms).subspan(i), positions, spare);
                restore.held_keyboards = hold_user_keyboards();
                recheck = true;
                stroke = find_borrowed(sym);
            }
            if (!stroke)
                continue;  // no keycode to spare: this character cannot be typed
            std::this_thread::sleep_until(stroke->usable);
            // A modifier pressed since the last key would turn this one into a shortcut. The
            // server reports every press as a raw event, read here without a round trip; one
            // seen (and the first key, after our lifting) has the state asked for and what is
            // held lifted. Without raw events the state is asked for before every key.
            if (drain_events(restore.lifted) || i == 0 || recheck || !raw_events_)
                lift_held_modifiers(restore.lifted);
            recheck = false;
            set_locked_mods(stroke->mods);
            tap(stroke->keycode);
        }
    }

    // Lifts whatever gives the next key a modifier: keys held, and latches.
    void lift_held_modifiers(std::vector<Lifted>& lifted) {
        Display* display = display_.get();
        XkbStateRec state{};
        if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
            return;
        locked_now_ = state.locked_mods;
        if (state.base_mods != 0) {
            std::array<char, 32> now{};
            XQueryKeymap(display, now.data());
            lift(now, xtest_keys_down(), lifted);
        }
        if (state.latched_mods)
            XkbLatchModifiers(display, XkbUseCoreKbd, 0xFF, 0);
    }

    // Lets go of every modifier key in `down`, noting who held it.
    void lift(const std::array<char, 32>& down, const std::array<char, 32>& xtest_down,
              std::vector<Lifted>& lifted) {
        for (KeyCode kc : modifiers_) {
            if (!is_down(down, kc))
                continue;
            XTestFakeKeyEvent(display_.get(), kc, False, CurrentTime);
            const Lifted key{kc, true, true, is_down(xtest_down, kc)};
            auto it = std::find_if(lifted.begin(), lifted.end(),
                                   [kc](const Lifted& l) { return l.keycode == kc; });
            if (it == lifted.end())
                lifted.push_back(key);
            else
                *it = key;
        }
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

    // Borrowed keycodes go back once the typing has paused long enough for every client to have
    // read the keys typed with them, and at the latest when the keyboard is dropped.
    void give_back_when_idle() {
        std::unique_lock lock(mutex_);
        while (true) {
            if (borrowed_.empty()) {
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
    DisplayPtr display_;
    XkbPtr keymap_;  // read once, and again after the server reports a change
    std::vector<KeyCode> modifiers_;
    bool keymap_changed_ = false;
    int xkb_event_ = 0;
    std::map<KeyCode, Borrow> borrowed_;
    Clock::time_point last_typed_;
    unsigned int locked_now_ = 0;
    int xi_opcode_ = 0;
    bool raw_events_ = false;
    std::vector<KeyCode> held_too_long_;
    XDevice* xtest_keyboard_ = nullptr;
    int xtest_keyboard_id_ = -1;
    int master_keyboard_ = -1;
    bool stop_ = false;
    std::thread giver_;  // last: started after, and joined before, everything it uses
};

}  // namespace

std::shared_ptr<Keyboard> linux_keyboard() {
    return std::make_shared<LinuxKeyboard>();
}

}  // namespace vormel::platform::keyboard
