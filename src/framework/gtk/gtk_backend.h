// The desktop backend: GTK 3 windows, each with a WebKitGTK 4.1 web view serving the asset table
// on the page protocol (app://localhost/...), and tray icons on libayatana-appindicator3.
// This header names no GTK type, so the application can include it freely.
#pragma once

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

}  // namespace vormel::framework::gtk
