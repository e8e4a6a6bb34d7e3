// The desktop backend: GTK 3 windows, each with a WebKitGTK 4.1 web view serving the asset table
// on the page protocol (app://localhost/...), and tray icons on libayatana-appindicator3.
// This header names no GTK type, so the application can include it freely.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/backend.h"

namespace vormel::framework::gtk {

// The scheme and host of every page: pages are app://localhost/{asset path}.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

// Initialises GTK on the calling thread, which becomes the main thread: the backend's loop must
// run there. With an X display named in DISPLAY (Xwayland in a Wayland session included) the
// windows are X11 windows whatever GDK_BACKEND asks, which it sets aside: call this before any
// other thread runs. Error: no display can be opened.
std::expected<std::shared_ptr<Backend>, std::string> create_backend();

enum class InstanceClaim {
    Claimed,       // this process is the one running instance
    HandedOver,    // another one runs and was asked to show and focus its main window
    NoAnswer,      // another one holds the claim on the session bus but does not answer
    LockHeld,      // another one holds the lock file, out of reach of this session bus (or none)
    LockUnusable,  // the lock file cannot be taken (a link, a fifo, a folder, ...): none may run
};

// Makes this process the one running instance of `application_id`: by its name on the session
// bus, where a running one is asked to show itself, and by the exclusive lock of `lock_file`,
// which holds also where there is no session bus or the two runs see different ones. Unless the
// result is Claimed this process should end without starting anything. An instance that does
// not answer within kInstanceAnswerLimit is never run beside: once it resumes, two would write
// the same settings. Both claims end with the process that holds them, however it ends, so
// nothing left behind can block a later start. With an empty `lock_file` the bus claim alone
// decides; a lock file that cannot be taken (never followed where it is a link) refuses the
// start, as nothing else would keep a second one out where the buses differ. Call it on the
// thread that will run the loop, before the loop runs.
inline constexpr std::chrono::seconds kInstanceAnswerLimit{10};
InstanceClaim claim_single_instance(const std::string& application_id,
                                    const std::filesystem::path& lock_file);

// Actions other programs ask of the running instance on the session bus, by name
// (`gapplication action <application id> <name>`, as a key binding of the desktop runs it); each
// runs on the main thread while the loop runs. Call after claim_single_instance has claimed the
// name; without a claim on the bus nobody can ask, and this does nothing.
struct InstanceAction {
    std::string name;
    std::function<void()> run;
};
void export_instance_actions(std::vector<InstanceAction> actions);

}  // namespace vormel::framework::gtk
