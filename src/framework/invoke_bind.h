// Binding a command call's arguments to a body: which keys it takes, in which order, and how the
// body's result becomes the reply.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "framework/invoke.h"
#include "runtime/runtime.h"

namespace vormel::framework {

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

using Reply = std::expected<Json, std::string>;

namespace detail {

inline std::expected<App, std::string> take(const Invoke& call, AppKey) {
    return call.app;
}
inline std::expected<std::string, std::string> take(const Invoke& call, WindowKey) {
    return call.window_label;
}
template <class T>
std::expected<std::shared_ptr<T>, std::string> take(const Invoke& call, StateKey<T> key) {
    return call.state<T>(key.key);
}
template <class T>
std::expected<T, std::string> take(const Invoke& call, PayloadKey<T> key) {
    return call.arg<T>(key.key);
}

}  // namespace detail

// A body's result as a reply: a JSON value, an expected JSON value or text, an expected
// nothing (null on success), or nothing (null).
template <class F>
Reply to_reply(F&& produce) {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        produce();
        return Json(nullptr);
    } else if constexpr (std::is_same_v<R, std::expected<void, std::string>>) {
        auto done = produce();
        if (!done)
            return std::unexpected(std::move(done.error()));
        return Json(nullptr);
    } else if constexpr (requires(R r) {
                             r.has_value();
                             r.error();
                         }) {
        auto done = produce();
        if (!done)
            return std::unexpected(std::string(std::move(done.error())));
        return Json(std::move(*done));
    } else {
        return Json(produce());
    }
}

// Takes the keys in order and calls `body` with their values; the first failing key is the reply.
template <class Body>
Reply take_keys(const Invoke&, Body& body) {
    return to_reply([&]() -> decltype(auto) { return body(); });
}

template <class Body, class Key, class... Rest>
Reply take_keys(const Invoke& call, Body& body, const Key& key, const Rest&... rest) {
    auto value = detail::take(call, key);
    if (!value)
        return std::unexpected(std::move(value.error()));
    auto bound = [&body, &value](auto&&... later) -> decltype(auto) {
        return body(std::move(*value), std::forward<decltype(later)>(later)...);
    };
    return take_keys(call, bound, rest...);
}

// A synchronous command: takes the keys and runs `body` here, on the main thread; the reply is
// sent before this returns.
template <class Body, class... Keys>
bool run_sync(Invoke& call, Body body, Keys... keys) {
    call.reply.respond(take_keys(call, body, keys...));
    return true;
}

// An asynchronous command: the whole call moves into a task on the runtime, which takes the
// keys, runs `body` and replies when it ends. Returns at once.
template <class Body, class... Keys>
bool run_async(Invoke&& call, Body body, Keys... keys) {
    runtime::spawn([call = std::move(call), body = std::move(body), keys...]() mutable {
        call.reply.respond(take_keys(call, body, keys...));
    });
    return true;
}

}  // namespace vormel::framework
