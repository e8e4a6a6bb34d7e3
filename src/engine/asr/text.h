// UTF-8 helpers for hotwords and paths: decoding to scalar values, the quoted form used in log
// lines and error texts, and the display form of a path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vormel::engine::asr {

// The scalar values of valid UTF-8 text; nothing when the bytes are not valid UTF-8 (overlong
// forms, surrogates and values above U+10FFFF included).
std::optional<std::u32string> decode_utf8(std::string_view text);
std::string encode_utf8(std::u32string_view text);
bool is_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// Between double quotes, with a backslash before '"' and '\\', and control and other
// non-printable characters as escapes ("\n", "\t", "\r", "\0", "\u{7f}").
std::string quoted_form(std::string_view text);

// The path as UTF-8 text, with each invalid byte sequence shown as U+FFFD.
std::string display_form(const std::filesystem::path& path);

// The whole file's bytes, or the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vormel::engine::asr
