#include "settings/document.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "common/json_nesting.h"

namespace vormel::settings {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;
using Failure = std::unexpected<std::string>;

// An integer too large for the library's 64-bit integers is held as its digits in a binary
// value of this subtype, which no JSON text can produce, and written back as those digits.
constexpr std::uint8_t kIntegerDigits = 0x4e;

bool is_integer_literal(std::string_view text) {
    if (text.starts_with('-'))
        text.remove_prefix(1);
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The library's own tree builder, except for integers it cannot hold exactly.
class Builder : public nlohmann::detail::json_sax_dom_parser<json> {
  public:
    explicit Builder(json& tree) : json_sax_dom_parser(tree, true) {}
    bool number_float(double value, const std::string& text) {
        if (!is_integer_literal(text))
            return json_sax_dom_parser::number_float(value, text);
        json::binary_t digits(std::vector<std::uint8_t>(text.begin(), text.end()), kIntegerDigits);
        return binary(digits);
    }
};

// Writes `tree` with every held integer as its digits: each is first written as a placeholder
// string, tried again with another when the document's own text contains it as well.
template <class Json>
std::string dump_with_integers(const Json& tree, int indent, json::error_handler_t handler) {
    for (std::size_t nonce = 0;; ++nonce) {
        const std::string prefix = fmt::format("vormel-integer-{}-", nonce);
        std::vector<std::string> digits;
        Json placed = tree;
        std::function<void(Json&)> place = [&](Json& node) {
            if (node.is_binary()) {
                const auto& bytes = node.get_binary();
                digits.emplace_back(bytes.begin(), bytes.end());
                node = prefix + std::to_string(digits.size() - 1);
            } else if (node.is_structured()) {
                for (auto& child : node)
                    place(child);
            }
        };
        place(placed);
        std::string text = placed.dump(indent, ' ', false, handler);
        if (digits.empty())
            return text;
        std::vector<std::size_t> at(digits.size());
        bool unique = true;
        for (std::size_t i = 0; i < digits.size() && unique; ++i) {
            const std::string mark = "\"" + prefix + std::to_string(i) + "\"";
            at[i] = text.find(mark);
            unique = at[i] != std::string::npos && text.find(mark, at[i] + 1) == std::string::npos;
        }
        if (!unique)
            continue;
        // From the last position back, so the earlier ones stay valid.
        std::vector<std::size_t> order(digits.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](auto x, auto y) { return at[x] > at[y]; });
        for (const std::size_t i : order)
            text.replace(at[i], prefix.size() + std::to_string(i).size() + 2, digits[i]);
        return text;
    }
}

std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// The reader's description of an offending value: its kind, and the value when it is short.
std::string describe(const json& value) {
    switch (value.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.dump());
        case json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case json::value_t::string:
            return fmt::format("string {}", quoted(value.get_ref<const std::string&>()));
        case json::value_t::array:
            return "array";
        case json::value_t::object:
            return "object";
        case json::value_t::binary:
            if (auto digits = big_integer_digits(value))
                return fmt::format("integer `{}`", *digits);
            return "binary";
        case json::value_t::discarded:
            return "discarded value";
    }
    return "value";
}

std::string join(std::string_view parent, std::string_view key) {
    return parent.empty() ? std::string(key) : fmt::format("{}.{}", parent, key);
}

Failure invalid_type(std::string_view where, const json& value, std::string_view expected) {
    return Failure(
        fmt::format("{}: invalid type: {}, expected {}", where, describe(value), expected));
}

std::expected<void, std::string> read_bool(const json& value, std::string_view where, bool& out) {
    if (!value.is_boolean())
        return invalid_type(where, value, "a boolean");
    out = value.get<bool>();
    return {};
}

std::expected<void, std::string> read_text(const json& value, std::string_view where,
                                           std::string& out) {
    if (!value.is_string())
        return invalid_type(where, value, "a string");
    out = value.get<std::string>();
    return {};
}

std::expected<void, std::string> read_optional_text(const json& value, std::string_view where,
                                                    std::optional<std::string>& out) {
    if (value.is_null()) {
        out.reset();
        return {};
    }
    if (!value.is_string())
        return invalid_type(where, value, "a string or null");
    out = value.get<std::string>();
    return {};
}

constexpr std::string_view kChannelNames = "\"stable\" or \"beta\"";

std::optional<UpdateChannel> channel_named(std::string_view name) {
    if (name == "stable")
        return UpdateChannel::Stable;
    if (name == "beta")
        return UpdateChannel::Beta;
    return std::nullopt;
}

// A plain name, or an object whose one member is a name with the value null.
std::expected<void, std::string> read_channel(const json& value, std::string_view where,
                                              UpdateChannel& out) {
    if (value.is_string()) {
        auto channel = channel_named(value.get_ref<const std::string&>());
        if (!channel) {
            return Failure(fmt::format("{}: unknown variant {}, expected {}", where,
                                       quoted(value.get_ref<const std::string&>()), kChannelNames));
        }
        out = *channel;
        return {};
    }
    if (value.is_object()) {
        if (value.size() != 1) {
            return Failure(fmt::format("{}: invalid value: object with {} members, expected {}",
                                       where, value.size(), kChannelNames));
        }
        const auto& [name, payload] = *value.get_ref<const json::object_t&>().begin();
        auto channel = channel_named(name);
        if (!channel) {
            return Failure(fmt::format("{}: unknown variant {}, expected {}", where, quoted(name),
                                       kChannelNames));
        }
        if (!payload.is_null())
            return invalid_type(join(where, name), payload, "null");
        out = *channel;
        return {};
    }
    return invalid_type(where, value, kChannelNames);
}

std::expected<void, std::string> read_schema_version(const json& value, std::string_view where,
                                                     std::uint32_t& out) {
    constexpr std::string_view kExpected = "an integer from 0 to 4294967295";
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > std::numeric_limits<std::uint32_t>::max()) {
            return Failure(fmt::format("{}: invalid value: {}, expected {}", where, describe(value),
                                       kExpected));
        }
        out = static_cast<std::uint32_t>(number);
        return {};
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < 0 || number > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
            return Failure(fmt::format("{}: invalid value: {}, expected {}", where, describe(value),
                                       kExpected));
        }
        out = static_cast<std::uint32_t>(number);
        return {};
    }
    if (big_integer_digits(value)) {
        return Failure(
            fmt::format("{}: invalid value: {}, expected {}", where, describe(value), kExpected));
    }
    return invalid_type(where, value, kExpected);
}

std::expected<void, std::string> read_vocabulary(const json& value, std::string_view where,
                                                 std::vector<std::string>& out) {
    if (!value.is_array())
        return invalid_type(where, value, "an array of strings");
    std::vector<std::string> entries;
    entries.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const json& entry = value[i];
        if (!entry.is_string()) {
            return invalid_type(fmt::format("{}[{}]", where, i), entry, "a string");
        }
        entries.push_back(entry.get<std::string>());
    }
    out = std::move(entries);
    return {};
}

const json::object_t* as_object(const json& value) {
    return value.is_object() ? &value.get_ref<const json::object_t&>() : nullptr;
}

std::expected<void, std::string> read_general(const json& value, std::string_view where,
                                              GeneralSettings& out) {
    const auto* members = as_object(value);
    if (members == nullptr)
        return invalid_type(where, value, "an object");
    for (const auto& [key, member] : *members) {
        const std::string at = join(where, key);
        std::expected<void, std::string> read;
        if (key == "launchAtLogin") {
            read = read_bool(member, at, out.launch_at_login);
        } else if (key == "showInMenuBar") {
            read = read_bool(member, at, out.show_in_menu_bar);
        } else if (key == "showInDock") {
            read = read_bool(member, at, out.show_in_dock);
        } else if (key == "showStatusOverlay") {
            read = read_bool(member, at, out.show_status_overlay);
        } else if (key == "appearance") {
            // Any other value means the default theme; never an error.
            out.appearance = member.is_string() ? member.get<std::string>() : "auto";
        } else if (key == "interfaceLanguage") {
            read = read_text(member, at, out.interface_language);
        } else if (key == "updateChannel") {
            read = read_channel(member, at, out.update_channel);
        } else if (key == "autoCheckUpdates") {
            read = read_bool(member, at, out.auto_check_updates);
        } else if (key == "onboardingCompleted") {
            read = read_bool(member, at, out.onboarding_completed);
        } else {
            out.extra.emplace(key, member);
        }
        if (!read)
            return read;
    }
    return {};
}

std::expected<void, std::string> read_shortcut(const json& value, std::string_view where,
                                               Shortcut& out) {
    const auto* members = as_object(value);
    if (members == nullptr)
        return invalid_type(where, value, "an object");
    for (const auto& [key, member] : *members) {
        if (key == "accelerator") {
            if (auto read = read_optional_text(member, join(where, key), out.accelerator); !read) {
                return read;
            }
        } else {
            out.extra.emplace(key, member);
        }
    }
    return {};
}

std::expected<void, std::string> read_dictation(const json& value, std::string_view where,
                                                DictationSettings& out) {
    const auto* members = as_object(value);
    if (members == nullptr)
        return invalid_type(where, value, "an object");
    for (const auto& [key, member] : *members) {
        const std::string at = join(where, key);
        std::expected<void, std::string> read;
        if (key == "shortcut") {
            read = read_shortcut(member, at, out.shortcut);
        } else if (key == "language") {
            read = read_text(member, at, out.language);
        } else if (key == "inputDeviceId") {
            read = read_optional_text(member, at, out.input_device_id);
        } else if (key == "activeModelId") {
            read = read_optional_text(member, at, out.active_model_id);
        } else {
            out.extra.emplace(key, member);
        }
        if (!read)
            return read;
    }
    return {};
}

std::expected<void, std::string> read_text_settings(const json& value, std::string_view where,
                                                    TextSettings& out) {
    const auto* members = as_object(value);
    if (members == nullptr)
        return invalid_type(where, value, "an object");
    for (const auto& [key, member] : *members) {
        const std::string at = join(where, key);
        std::expected<void, std::string> read;
        if (key == "autoCapitalize") {
            read = read_bool(member, at, out.auto_capitalize);
        } else if (key == "autoPunctuate") {
            read = read_bool(member, at, out.auto_punctuate);
        } else if (key == "smartFormatting") {
            read = read_bool(member, at, out.smart_formatting);
        } else if (key == "removeFillers") {
            read = read_bool(member, at, out.remove_fillers);
        } else if (key == "profanityFilter") {
            read = read_bool(member, at, out.profanity_filter);
        } else if (key == "customVocabulary") {
            read = read_vocabulary(member, at, out.custom_vocabulary);
        } else {
            out.extra.emplace(key, member);
        }
        if (!read)
            return read;
    }
    return {};
}

// Listed keys first (already in `object`), then the unrecognised ones in byte-wise order;
// an unrecognised key never replaces a listed one.
template <class Object, class Value>
void append_extra(Object& object, const JsonMap& extra) {
    for (const auto& [key, value] : extra)
        object.emplace(key, Value(value));
}

template <class Json>
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The document as a tree of either JSON type: `ordered` keeps the listed order for the text
// forms, `json` orders every object byte-wise for merging.
template <class Json>
Json tree(const Settings& s) {
    Json general = Json::object();
    general["launchAtLogin"] = s.general.launch_at_login;
    general["showInMenuBar"] = s.general.show_in_menu_bar;
    general["showInDock"] = s.general.show_in_dock;
    general["showStatusOverlay"] = s.general.show_status_overlay;
    general["appearance"] = s.general.appearance;
    general["interfaceLanguage"] = s.general.interface_language;
    general["updateChannel"] = std::string(to_string(s.general.update_channel));
    general["autoCheckUpdates"] = s.general.auto_check_updates;
    general["onboardingCompleted"] = s.general.onboarding_completed;
    append_extra<Json, Json>(general, s.general.extra);

    Json shortcut = Json::object();
    shortcut["accelerator"] = optional_text<Json>(s.dictation.shortcut.accelerator);
    append_extra<Json, Json>(shortcut, s.dictation.shortcut.extra);

    Json dictation = Json::object();
    dictation["shortcut"] = std::move(shortcut);
    dictation["language"] = s.dictation.language;
    dictation["inputDeviceId"] = optional_text<Json>(s.dictation.input_device_id);
    dictation["activeModelId"] = optional_text<Json>(s.dictation.active_model_id);
    append_extra<Json, Json>(dictation, s.dictation.extra);

    Json text = Json::object();
    text["autoCapitalize"] = s.text.auto_capitalize;
    text["autoPunctuate"] = s.text.auto_punctuate;
    text["smartFormatting"] = s.text.smart_formatting;
    text["removeFillers"] = s.text.remove_fillers;
    text["profanityFilter"] = s.text.profanity_filter;
    text["customVocabulary"] = s.text.custom_vocabulary;
    append_extra<Json, Json>(text, s.text.extra);

    Json root = Json::object();
    root["schemaVersion"] = s.schema_version;
    root["general"] = std::move(general);
    root["dictation"] = std::move(dictation);
    root["text"] = std::move(text);
    append_extra<Json, Json>(root, s.extra);
    return root;
}

}  // namespace

std::string_view to_string(UpdateChannel channel) {
    return channel == UpdateChannel::Beta ? "beta" : "stable";
}

bool exceeds_nesting(const nlohmann::json& value) {
    // Walked with an explicit stack: the values this guards against would overflow a recursion.
    std::vector<std::pair<const json*, std::size_t>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [node, depth] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        if (depth > kMaxNesting)
            return true;
        for (const auto& child : *node)
            pending.emplace_back(&child, depth + 1);
    }
    return false;
}

std::optional<std::string_view> big_integer_digits(const nlohmann::json& value) {
    if (!value.is_binary())
        return std::nullopt;
    const auto& bytes = value.get_binary();
    if (!bytes.has_subtype() || bytes.subtype() != kIntegerDigits)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) {
        return Failure("syntax error: byte order mark before the JSON text");
    }
    // The library reads a NUL byte as the end of the text and would ignore what follows it.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
        return Failure(fmt::format("syntax error: NUL byte at offset {}", nul));
    }
    if (json_nests_deeper_than(text, kMaxNesting)) {
        return Failure(fmt::format("nesting deeper than {} levels", kMaxNesting));
    }
    json value;
    try {
        Builder builder(value);
        json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const json::exception& error) {
        return Failure(error.what());
    }
    return value;
}

std::expected<Settings, std::string> read_settings(const nlohmann::json& value) {
    const auto* members = as_object(value);
    if (members == nullptr) {
        return Failure(fmt::format("invalid type: {}, expected an object", describe(value)));
    }
    Settings out;
    for (const auto& [key, member] : *members) {
        std::expected<void, std::string> read;
        if (key == "schemaVersion") {
            read = read_schema_version(member, key, out.schema_version);
        } else if (key == "general") {
            read = read_general(member, key, out.general);
        } else if (key == "dictation") {
            read = read_dictation(member, key, out.dictation);
        } else if (key == "text") {
            read = read_text_settings(member, key, out.text);
        } else {
            out.extra.emplace(key, member);
        }
        if (!read)
            return std::unexpected(std::move(read.error()));
    }
    return out;
}

nlohmann::json to_json_value(const Settings& settings) {
    return tree<json>(settings);
}

std::expected<std::string, std::string> to_pretty_text(const Settings& settings) {
    try {
        return dump_with_integers(tree<ordered>(settings), 2, json::error_handler_t::strict);
    } catch (const json::exception& error) {
        return Failure(error.what());
    }
}

std::string to_compact_text(const Settings& settings) {
    return dump_with_integers(tree<ordered>(settings), -1, json::error_handler_t::replace);
}

std::string to_compact_text(const SettingsChanged& changed) {
    ordered payload = ordered::object();
    payload["settings"] = tree<ordered>(changed.settings);
    payload["origin"] = changed.origin;
    return dump_with_integers(payload, -1, json::error_handler_t::replace);
}

}  // namespace vormel::settings
