#include "settings/document.h"

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <tuple>
#include <type_traits>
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

constexpr std::string_view kChannelNames = "\"stable\" or \"beta\"";

std::optional<UpdateChannel> channel_named(std::string_view name) {
    if (name == "stable")
        return UpdateChannel::Stable;
    if (name == "beta")
        return UpdateChannel::Beta;
    return std::nullopt;
}

const json::object_t* as_object(const json& value) {
    return value.is_object() ? &value.get_ref<const json::object_t&>() : nullptr;
}

using Read = std::expected<void, std::string>;

// How one kind of value is read from a document and written into one; `Json` is `ordered` for
// the text forms and `json` for merging.
struct Bool {
    static Read read(const json& value, std::string_view where, bool& out) {
        if (!value.is_boolean())
            return invalid_type(where, value, "a boolean");
        out = value.get<bool>();
        return {};
    }
    template <class Json>
    static Json write(bool value) {
        return value;
    }
};

struct Text {
    static Read read(const json& value, std::string_view where, std::string& out) {
        if (!value.is_string())
            return invalid_type(where, value, "a string");
        out = value.get<std::string>();
        return {};
    }
    template <class Json>
    static Json write(const std::string& value) {
        return value;
    }
};

struct OptionalText {
    static Read read(const json& value, std::string_view where, std::optional<std::string>& out) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        if (!value.is_string())
            return invalid_type(where, value, "a string or null");
        out = value.get<std::string>();
        return {};
    }
    template <class Json>
    static Json write(const std::optional<std::string>& value) {
        return value ? Json(*value) : Json(nullptr);
    }
};

// Any value but a string means the default theme; never an error.
struct Appearance {
    static Read read(const json& value, std::string_view, std::string& out) {
        out = value.is_string() ? value.get<std::string>() : "auto";
        return {};
    }
    template <class Json>
    static Json write(const std::string& value) {
        return value;
    }
};

// A plain name, or an object whose one member is a name with the value null.
struct Channel {
    static Read read(const json& value, std::string_view where, UpdateChannel& out) {
        if (value.is_string()) {
            auto channel = channel_named(value.get_ref<const std::string&>());
            if (!channel) {
                return Failure(fmt::format("{}: unknown variant {}, expected {}", where,
                                           quoted(value.get_ref<const std::string&>()),
                                           kChannelNames));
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
                return Failure(fmt::format("{}: unknown variant {}, expected {}", where,
                                           quoted(name), kChannelNames));
            }
            if (!payload.is_null())
                return invalid_type(join(where, name), payload, "null");
            out = *channel;
            return {};
        }
        return invalid_type(where, value, kChannelNames);
    }
    template <class Json>
    static Json write(UpdateChannel value) {
        return std::string(to_string(value));
    }
};

struct SchemaVersion {
    static Read read(const json& value, std::string_view where, std::uint32_t& out) {
        constexpr std::string_view kExpected = "an integer from 0 to 4294967295";
        if (value.is_number_unsigned()) {
            auto number = value.get<std::uint64_t>();
            if (number > std::numeric_limits<std::uint32_t>::max()) {
                return Failure(fmt::format("{}: invalid value: {}, expected {}", where,
                                           describe(value), kExpected));
            }
            out = static_cast<std::uint32_t>(number);
            return {};
        }
        if (value.is_number_integer()) {
            auto number = value.get<std::int64_t>();
            if (number < 0 || number > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) {
                return Failure(fmt::format("{}: invalid value: {}, expected {}", where,
                                           describe(value), kExpected));
            }
            out = static_cast<std::uint32_t>(number);
            return {};
        }
        if (big_integer_digits(value)) {
            return Failure(fmt::format("{}: invalid value: {}, expected {}", where, describe(value),
                                       kExpected));
        }
        return invalid_type(where, value, kExpected);
    }
    template <class Json>
    static Json write(std::uint32_t value) {
        return value;
    }
};

struct Vocabulary {
    static Read read(const json& value, std::string_view where, std::vector<std::string>& out) {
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
    template <class Json>
    static Json write(const std::vector<std::string>& value) {
        return value;
    }
};

// One listed key of a record: its name, the member holding it and how its value reads and
// writes. Each record's table is the one list of its keys, in their written order.
template <class Codec, class Record, class Value>
struct Field {
    using Kind = Codec;
    std::string_view key;
    Value Record::*member;
};

template <class Codec, class Record, class Value>
constexpr Field<Codec, Record, Value> field(std::string_view key, Value Record::*member) {
    return {key, member};
}

// Members of the table are read into their fields, any other member into `extra`; the first
// failure ends the read.
template <class Record, class Fields>
Read read_record(const json::object_t& members, std::string_view where, Record& out,
                 const Fields& fields) {
    for (const auto& [key, member] : members) {
        bool listed = false;
        Read read;
        const auto read_if_named = [&](const auto& f) {
            if (listed || f.key != key)
                return;
            listed = true;
            using Kind = typename std::remove_cvref_t<decltype(f)>::Kind;
            read = Kind::read(member, join(where, key), out.*f.member);
        };
        std::apply([&](const auto&... f) { (read_if_named(f), ...); }, fields);
        if (!listed)
            out.extra.emplace(key, member);
        if (!read)
            return read;
    }
    return {};
}

// Listed keys first, in table order, then the unrecognised ones in byte-wise order; an
// unrecognised key never replaces a listed one.
template <class Json, class Record, class Fields>
Json write_record(const Record& record, const Fields& fields) {
    Json object = Json::object();
    const auto write_field = [&](const auto& f) {
        using Kind = typename std::remove_cvref_t<decltype(f)>::Kind;
        object[std::string(f.key)] = Kind::template write<Json>(record.*f.member);
    };
    std::apply([&](const auto&... f) { (write_field(f), ...); }, fields);
    for (const auto& [key, value] : record.extra)
        object.emplace(key, Json(value));
    return object;
}

// A record nested in another, read and written by its own table.
template <const auto& Fields>
struct Section {
    template <class Record>
    static Read read(const json& value, std::string_view where, Record& out) {
        const auto* members = as_object(value);
        if (members == nullptr)
            return invalid_type(where, value, "an object");
        return read_record(*members, where, out, Fields);
    }
    template <class Json, class Record>
    static Json write(const Record& record) {
        return write_record<Json>(record, Fields);
    }
};

constexpr auto kShortcutFields = std::tuple{
    field<OptionalText>("accelerator", &Shortcut::accelerator),
};

constexpr auto kGeneralFields = std::tuple{
    field<Bool>("launchAtLogin", &GeneralSettings::launch_at_login),
    field<Bool>("showInMenuBar", &GeneralSettings::show_in_menu_bar),
    field<Bool>("showInDock", &GeneralSettings::show_in_dock),
    field<Bool>("showStatusOverlay", &GeneralSettings::show_status_overlay),
    field<Appearance>("appearance", &GeneralSettings::appearance),
    field<Text>("interfaceLanguage", &GeneralSettings::interface_language),
    field<Channel>("updateChannel", &GeneralSettings::update_channel),
    field<Bool>("autoCheckUpdates", &GeneralSettings::auto_check_updates),
    field<Bool>("onboardingCompleted", &GeneralSettings::onboarding_completed),
};

constexpr auto kDictationFields = std::tuple{
    field<Section<kShortcutFields>>("shortcut", &DictationSettings::shortcut),
    field<Text>("language", &DictationSettings::language),
    field<OptionalText>("inputDeviceId", &DictationSettings::input_device_id),
    field<OptionalText>("activeModelId", &DictationSettings::active_model_id),
};

constexpr auto kTextFields = std::tuple{
    field<Bool>("autoCapitalize", &TextSettings::auto_capitalize),
    field<Bool>("autoPunctuate", &TextSettings::auto_punctuate),
    field<Bool>("smartFormatting", &TextSettings::smart_formatting),
    field<Bool>("removeFillers", &TextSettings::remove_fillers),
    field<Bool>("profanityFilter", &TextSettings::profanity_filter),
    field<Vocabulary>("customVocabulary", &TextSettings::custom_vocabulary),
};

constexpr auto kSettingsFields = std::tuple{
    field<SchemaVersion>("schemaVersion", &Settings::schema_version),
    field<Section<kGeneralFields>>("general", &Settings::general),
    field<Section<kDictationFields>>("dictation", &Settings::dictation),
    field<Section<kTextFields>>("text", &Settings::text),
};

// A key listed twice would be read into the first field only.
template <class Fields>
constexpr bool keys_are_unique(const Fields& fields) {
    return std::apply(
        [](const auto&... f) {
            const std::array<std::string_view, sizeof...(f)> keys{f.key...};
            for (std::size_t i = 0; i < keys.size(); ++i) {
                for (std::size_t j = i + 1; j < keys.size(); ++j) {
                    if (keys[i] == keys[j])
                        return false;
                }
            }
            return true;
        },
        fields);
}
static_assert(keys_are_unique(kShortcutFields) && keys_are_unique(kGeneralFields) &&
                  keys_are_unique(kDictationFields) && keys_are_unique(kTextFields) &&
                  keys_are_unique(kSettingsFields),
              "a settings table lists a key twice");

// The document as a tree of either JSON type: `ordered` keeps the listed order for the text
// forms, `json` orders every object byte-wise for merging.
template <class Json>
Json tree(const Settings& s) {
    return write_record<Json>(s, kSettingsFields);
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
    if (auto read = read_record(*members, "", out, kSettingsFields); !read)
        return std::unexpected(std::move(read.error()));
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
