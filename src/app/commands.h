// The application's command table: the named commands the web UI sends to the native side.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "framework/invoke.h"
#include "model_download/model_download.h"
#include "platform/permissions/permissions.h"
#include "runtime/runtime.h"

namespace vormel::commands {

enum class Command : std::uint8_t {
    Greet,
    GetSettings,
    UpdateSettings,
    OpenSettingsWindow,
    EngineStatus,
    StartDictation,
    ToggleDictation,
    StopDictation,
    StatusHudState,
    OpenModelSetup,
    SetShortcut,
    MicrophoneStatus,
    RequestMicrophone,
    AccessibilityStatus,
    RequestAccessibility,
    CheckForUpdates,
    InstallUpdate,
    ModelStatus,
    DownloadModel,
    CancelModelDownload,
    ActiveShortcut,
};
inline constexpr std::size_t kCommandCount = 21;

// Sent to every page when set_shortcut has run: the accelerator registered now, or null.
inline constexpr std::string_view kActiveShortcutEvent = "shortcut://active";

// The command's name as pages send it ("open_settings_window").
std::string_view command_name(Command command);

// The command named exactly `name` (whole name, byte for byte, case-sensitive); nullopt for any
// other text. Allocates nothing.
std::optional<Command> match_command(std::string_view name) noexcept;

// The system services the inline bodies ask.
struct Services {
    std::shared_ptr<platform::permissions::Permissions> permissions;
    // Where the model commands fetch from; the build's manifest location unless a test says.
    model_download::DownloadOptions models = {};
};

// The dispatcher handed to the framework: true when it took the call (replied, or a task that
// will reply has started), false to leave it to the framework ("Command {} not found"). A name
// of the table whose body is not in this build is declined the same way.
framework::CommandHandler invoke_handler(Services services);

// "Hello, {name}! ..." with a fixed sentence after it.
std::string greet(std::string_view name);

// ---- how a row takes its keys ----------------------------------------------------------------
// A body is called with one value per key, in the listed order; the first key that fails ends
// the call with its error text and the body does not run.

struct AppKey {};     // the application handle; never fails
struct WindowKey {};  // the calling window's label; never fails
template <class T>
struct StateKey {  // the registered T; fails when none is registered
    std::string_view key;
};
template <class T>
struct PayloadKey {  // the argument `key` read as T; fails when missing or of another type
    std::string_view key;
};

using Reply = std::expected<framework::Json, std::string>;

namespace detail {

inline std::expected<framework::App, std::string> take(const framework::Invoke& call, AppKey) {
    return call.app;
}
inline std::expected<std::string, std::string> take(const framework::Invoke& call, WindowKey) {
    return call.window_label;
}
template <class T>
std::expected<std::shared_ptr<T>, std::string> take(const framework::Invoke& call,
                                                    StateKey<T> key) {
    return call.state<T>(key.key);
}
template <class T>
std::expected<T, std::string> take(const framework::Invoke& call, PayloadKey<T> key) {
    return call.arg<T>(key.key);
}

// A body's result as a reply: a JSON value, an expected JSON value or text, an expected
// nothing (null on success), or nothing (null).
template <class F>
Reply to_reply(F&& produce) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        produce();
        return framework::Json(nullptr);
    } else if constexpr (std::is_same_v<R, std::expected<void, std::string>>) {
        auto done = produce();
        if (!done)
            return std::unexpected(std::move(done.error()));
        return framework::Json(nullptr);
    } else if constexpr (requires(R r) {
                             r.has_value();
                             r.error();
                         }) {
        auto done = produce();
        if (!done)
            return std::unexpected(std::string(std::move(done.error())));
        return framework::Json(std::move(*done));
    } else {
        return framework::Json(produce());
    }
}

template <class Body>
Reply take_keys(const framework::Invoke&, Body& body) {
    return to_reply([&]() -> decltype(auto) { return body(); });
}

template <class Body, class Key, class... Rest>
Reply take_keys(const framework::Invoke& call, Body& body, const Key& key, const Rest&... rest) {
    auto value = take(call, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    auto bound = [&body, &value](auto&&... later) -> decltype(auto) {
        return body(std::move(*value), std::forward<decltype(later)>(later)...);
    };
    return take_keys(call, bound, rest...);
}

}  // namespace detail

// A synchronous row: takes the keys and runs `body` here, on the main thread; the reply is sent
// before this returns.
template <class Body, class... Keys>
bool run_sync(framework::Invoke& call, Body body, Keys... keys) {
    call.reply.respond(detail::take_keys(call, body, keys...));
    return true;
}

// An asynchronous row: the whole call moves into a task on the runtime, which takes the keys,
// runs `body` and replies when it ends. Returns at once.
template <class Body, class... Keys>
bool run_async(framework::Invoke&& call, Body body, Keys... keys) {
    runtime::spawn([call = std::move(call), body = std::move(body), keys...]() mutable {
        call.reply.respond(detail::take_keys(call, body, keys...));
    });
    return true;
}

}  // namespace vormel::commands
