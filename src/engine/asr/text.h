// Text helpers for hotwords and paths: the quoted form used in log
// lines and error texts, and the display form of a path.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vormel::engine::asr {

// Between double quotes, with a backslash before '"' and '\\', and control and other
// non-printable characters as escapes ("\n", "\t", "\r", "\0", "\u{7f}").
std::string quoted_form(std::string_view text);

// The path as UTF-8 text, with each ill-formed sequence shown as one U+FFFD.
std::string display_form(const std::filesystem::path& path);

// The whole file's bytes, or the system's error text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vormel::engine::asr
