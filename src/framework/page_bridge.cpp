#include "framework/page_bridge.h"

#include <fmt/format.h>

#include "common/json_nesting.h"

namespace vormel::framework {

// The script's text, generated from page_bridge.js at configure time.
extern const std::string_view kPageBridgeSource;

namespace {
std::string to_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

std::string page_bridge_script(std::string_view window_label) {
    return fmt::format("{}({}, {});\n", kPageBridgeSource, to_json(std::string(window_label)),
                       to_json(std::string(kFocusChangedEvent)));
}

std::string page_event_script(std::string_view event, const Json& payload) {
    return fmt::format("window.__VORMEL_DISPATCH__ && window.__VORMEL_DISPATCH__({}, {});",
                       to_json(std::string(event)), to_json(payload));
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    // Checked on the bytes: a value this deep would overflow the stack when the command copies it.
    if (json_nests_deeper_than(text, kMaxPageMessageNesting)) {
        return std::unexpected(
            fmt::format("page message nests deeper than {} levels", kMaxPageMessageNesting));
    }
    nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
    if (message.is_discarded())
        return std::unexpected(std::string("page message is not JSON"));
    if (!message.is_object())
        return std::unexpected(std::string("page message is not an object"));
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
        return std::unexpected(std::string("page message names no command"));
    PageMessage parsed{cmd->get<std::string>(), nullptr};
    if (auto args = message.find("args"); args != message.end()) {
        if (!args->is_object() && !args->is_null()) {
            return std::unexpected(
                fmt::format("the arguments of {} must be an object", parsed.command));
        }
        parsed.args = std::move(*args);
    }
    return parsed;
}

std::string page_reply(const InvokeResult& result) {
    return to_json(Json{{"ok", result.ok}, {"value", result.value}});
}

}  // namespace vormel::framework
