// The page bridge: the script every page gets at document start (window.__VORMEL__), and the
// messages that pass between it and the native side.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/json.h"

#include "framework/invoke.h"

namespace vormel::framework {

// The event a window's page receives when the window gains (true) or loses (false) the keyboard
// focus; the bridge's window.onFocusChanged listens to it.
inline constexpr std::string_view kFocusChangedEvent = "vormel://focus-changed";

// The name of the page's message channel (window.webkit.messageHandlers.vormel).
inline constexpr const char* kPageChannel = "vormel";
// The channel on which the page says that it was drawn since it was last shown
// (window.webkit.messageHandlers.vormelPainted); it carries nothing else.
inline constexpr const char* kPaintedChannel = "vormelPainted";

// The bridge for the page of window `window_label`, to run before any page script.
std::string page_bridge_script(std::string_view window_label);

// A script that hands `event` with `payload` to the page's listeners. Text that is not UTF-8 is
// replaced, never an error.
std::string page_event_script(std::string_view event, const Json& payload);

// One command call as the page sends it.
struct PageMessage {
    std::string command;
    nlohmann::json args;  // an object, or null when the page sent no arguments
};

// Arrays and objects a page message may open inside one another: room for the settings
// document's 128 levels inside the message's own.
inline constexpr std::size_t kMaxPageMessageNesting = 136;

// Reads a page message ({"cmd": "...", "args": {...} or null}). Error: not JSON, not an object,
// no command name, arguments that are neither an object nor null, or nesting deeper than
// kMaxPageMessageNesting (refused before any value is built).
std::expected<PageMessage, std::string> parse_page_message(std::string_view text);

// The text the page's invoke() settles with: resolved or rejected with the result's value.
std::string page_reply(const InvokeResult& result);

}  // namespace vormel::framework
