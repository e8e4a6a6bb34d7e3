// A command call from a page and its reply.
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/json.h"

#include "framework/app.h"

namespace vormel::framework {

// What the page's promise gets: resolved with `value`, or rejected with `value` (a JSON string).
struct InvokeResult {
    bool ok = false;
    Json value;
    bool operator==(const InvokeResult&) const = default;
};

using ReplySink = std::function<void(InvokeResult)>;

// The reply channel of one call; copies share it. The first resolve or reject is sent, later
// ones are ignored (and return false); any thread. A call whose every copy is dropped unanswered
// is rejected with "command {} dropped without a reply", so no page waits forever.
class InvokeReply {
  public:
    InvokeReply(std::string command, ReplySink sink);

    bool resolve(Json value) const;
    bool reject(std::string message) const;
    // Resolves with the value or rejects with the error text.
    bool respond(std::expected<Json, std::string> result) const;
    bool replied() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// One call as the command handler receives it.
struct Invoke {
    App app;
    std::string command;       // byte for byte as the page sent it
    nlohmann::json args;       // the argument object (null when the page sent none)
    std::string window_label;  // the calling page's window
    InvokeReply reply;

    // The calling window, if it is still open.
    std::optional<Window> window() const { return app.get_window(window_label); }

    // The payload key `key` read as T. Errors, ready to reject with:
    //   "invalid args `{key}` for command `{command}`: command {command} missing required key
    //   {key}" "invalid args `{key}` for command `{command}`: {the JSON reader's message}"
    template <class T>
    std::expected<T, std::string> arg(std::string_view key) const {
        const auto prefix = [&] {
            return fmt::format("invalid args `{}` for command `{}`: ", key, command);
        };
        if (!args.is_object() || !args.contains(key)) {
            return std::unexpected(prefix() +
                                   fmt::format("command {} missing required key {}", command, key));
        }
        try {
            return args.at(key).template get<T>();
        } catch (const nlohmann::json::exception& e) {
            return std::unexpected(prefix() + e.what());
        }
    }

    // The registered state object of type T for the injected key `key`. Error:
    //   "state not managed for field `{key}` on command `{command}`. You must call `.manage()`
    //    before using this command"
    template <class T>
    std::expected<std::shared_ptr<T>, std::string> state(std::string_view key) const {
        if (auto found = app.try_state<T>())
            return found;
        return std::unexpected(fmt::format(
            "state not managed for field `{}` on command `{}`. You must call `.manage()` before "
            "using this command",
            key, command));
    }
};

}  // namespace vormel::framework
