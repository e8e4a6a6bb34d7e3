// The settings document: its records, the lenient reader and the three written forms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vormel::settings {

// Members of a JSON object that its record does not define, in byte-wise key order; they are
// carried through every read and written back after the record's own keys.
using JsonMap = nlohmann::json::object_t;

enum class UpdateChannel { Stable, Beta };

// "stable" or "beta".
std::string_view to_string(UpdateChannel channel);

struct GeneralSettings {
    bool launch_at_login = false;
    bool show_in_menu_bar = true;
    bool show_in_dock = false;
    bool show_status_overlay = true;
    std::string appearance = "auto";
    std::string interface_language = "en-US";
    UpdateChannel update_channel = UpdateChannel::Stable;
    bool auto_check_updates = true;
    bool onboarding_completed = false;
    JsonMap extra;
    bool operator==(const GeneralSettings&) const = default;
};

struct Shortcut {
    std::optional<std::string> accelerator;  // none means the default "Alt+Space"
    JsonMap extra;
    bool operator==(const Shortcut&) const = default;
};

struct DictationSettings {
    Shortcut shortcut;
    std::string language = "auto";
    std::optional<std::string> input_device_id;
    std::optional<std::string> active_model_id;
    JsonMap extra;
    bool operator==(const DictationSettings&) const = default;
};

struct TextSettings {
    bool auto_capitalize = true;
    bool auto_punctuate = true;
    bool smart_formatting = true;
    bool remove_fillers = false;
    bool profanity_filter = false;
    std::vector<std::string> custom_vocabulary;
    JsonMap extra;
    bool operator==(const TextSettings&) const = default;
};

// The whole document; a default-constructed value is the default document. Copies are deep.
struct Settings {
    std::uint32_t schema_version = 1;
    GeneralSettings general;
    DictationSettings dictation;
    TextSettings text;
    JsonMap extra;
    bool operator==(const Settings&) const = default;
};

// Payload of "settings-changed": the document after a change and the label of the window that
// asked for it.
struct SettingsChanged {
    Settings settings;
    std::string origin;
};

// Containers nested deeper than this are refused: deeper values would exhaust the stack when
// copied or written.
inline constexpr std::size_t kMaxNesting = 128;

// True when `value` has more than kMaxNesting levels of arrays and objects.
bool exceeds_nesting(const nlohmann::json& value);

// The digits of an integer read from a JSON text that the library's integers cannot hold; such
// a value is carried unchanged and written back as those digits.
std::optional<std::string_view> big_integer_digits(const nlohmann::json& value);

// Parses exactly one JSON text (surrounding whitespace allowed); the error is the reader's
// message. Invalid UTF-8, trailing text (also after a NUL byte), a byte order mark and too deep
// nesting are refused, the last before any value is built.
std::expected<nlohmann::json, std::string> parse_json_text(std::string_view text);

// Reads a parsed value into a document; fails with a message naming the first offending value
// (in byte-wise key order) when the value is not an object or a listed key has a wrong type.
std::expected<Settings, std::string> read_settings(const nlohmann::json& value);

// The document as a JSON object with all its keys. An `extra` key that names a listed field is
// not written, in this and both text forms.
nlohmann::json to_json_value(const Settings& settings);

// settings.json's bytes: two-space indentation, listed keys in order then `extra` in byte-wise
// order, UTF-8 text, no final line break. Fails only on text that is not valid UTF-8.
std::expected<std::string, std::string> to_pretty_text(const Settings& settings);

// The same keys and order without any whitespace. Text that is not valid UTF-8 (possible only
// in a document built in code, never in one read or stored) is written as U+FFFD.
std::string to_compact_text(const Settings& settings);
std::string to_compact_text(const SettingsChanged& changed);

}  // namespace vormel::settings
