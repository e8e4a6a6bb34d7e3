// The system's permission gates for dictation: the microphone and posting keys into other
// windows (accessibility trust), and whether secure text entry blocks synthetic keys.
#pragma once

#include <memory>
#include <string_view>

namespace vormel::platform::permissions {

enum class PermissionStatus { NotDetermined, Granted, Denied, Restricted, Unsupported };

// "notDetermined", "granted", "denied", "restricted", "unsupported".
std::string_view to_string(PermissionStatus status);

// The system's microphone authorization code: 0 not determined, 1 restricted, 2 denied,
// 3 authorized, kMicrophoneNoInput and kMicrophoneNoAnswer unsupported; any other code is denied.
PermissionStatus microphone_permission(int authorization);
// Trusted is granted; untrusted is not determined, never denied.
PermissionStatus accessibility_permission(bool trusted);

inline constexpr int kMicrophoneAuthorized = 3;
// Nothing to record from: no sound server runs, or it has no input source.
inline constexpr int kMicrophoneNoInput = -1;
// A sound server is there but did not answer in time (stopped, hung): unsupported as well.
inline constexpr int kMicrophoneNoAnswer = -3;

// Authorized when the sound server answers and its default input source exists;
// kMicrophoneNoAnswer when it does not answer within the audio layer's limit; otherwise
// kMicrophoneNoInput. Connects to the server for the answer; never starts one.
int sound_server_microphone_authorization();

class Permissions {
  public:
    virtual ~Permissions() = default;
    // The microphone authorization code (see microphone_permission).
    virtual int microphone_authorization() = 0;
    // Asks the system for microphone access; returns once it has answered.
    virtual void request_microphone_access() = 0;
    // May this process post synthetic keys into other applications' windows?
    virtual bool accessibility_trusted() = 0;
    // Asks the system to show its accessibility prompt, where it has one.
    virtual void prompt_accessibility() = 0;
    // True while the system blocks synthetic keys (secure text entry). Linux: another client
    // holds the keyboard (a screen locker, a password prompt, an open menu) and no key is down.
    virtual bool secure_input_enabled() = 0;
    // True while another client holds the keyboard for whatever reason, a held hotkey included:
    // keys posted now would reach that client instead of the focused window.
    virtual bool keyboard_held_elsewhere() { return secure_input_enabled(); }
};

// Linux: no system gate on the microphone, so its answer is the sound server's (see
// sound_server_microphone_authorization; the request returns at once);
// trusted when the X display of $DISPLAY is reachable and has the XTEST extension; no prompt;
// secure input while another client holds the keyboard.
std::shared_ptr<Permissions> linux_permissions();

// Wayland, where the compositor types for us (it announces virtual keyboards): trusted while it
// does; secure input while another client holds its input inhibitor (a screen locker).
std::shared_ptr<Permissions> wayland_permissions();
// The gates of the keyboard this session types with (see keyboard::session_keyboard).
std::shared_ptr<Permissions> session_permissions();

}  // namespace vormel::platform::permissions
