// The desktop backend: GTK 3 windows, each with a WebKitGTK 4.1 web view serving the asset table
// on the page protocol (app://localhost/...), and tray icons on libayatana-appindicator3.
// This header names no GTK type, so the application can include it freely.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "framework/backend.h"

namespace vormel::framework::gtk {

// The scheme and host of every page: pages are app://localhost/{asset path}.
inline constexpr const char* kPageScheme = "app";
inline constexpr const char* kPageOrigin = "app://localhost";

// Initialises GTK on the calling thread, which becomes the main thread: the backend's loop must
// run there. Error: no display can be opened.
std::expected<std::shared_ptr<Backend>, std::string> create_backend();

enum class InstanceClaim {
    Claimed,     // this process is the one running instance (or runs alone: no session bus)
    HandedOver,  // another one runs and was asked to show and focus its main window
    NoAnswer,    // another one holds the claim but does not answer (stopped or stuck)
};

// Makes this process the one running instance of `application_id` on the session bus. Unless
// the result is Claimed this process should end without starting anything. An instance that
// does not answer within kInstanceAnswerLimit is never run beside: once it resumes, two would
// write the same settings. The claim ends with the process that holds it, so nothing left
// behind can block a later start. Call it on the thread that will run the loop, before the
// loop runs.
inline constexpr std::chrono::seconds kInstanceAnswerLimit{10};
InstanceClaim claim_single_instance(const std::string& application_id);

}  // namespace vormel::framework::gtk
