// File operations of the settings store.
#pragma once

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace vormel::settings {

// Replaces `path` with `bytes` so that after a crash at any moment the file holds either its old
// or its new bytes, never a mixture; on success the new bytes are on stable storage. The bytes
// are written to a new file ".{name}.tmp.{pid}" beside `path` (another name when that one is in
// the way; links are never followed), flushed, renamed onto `path`, and the directory is
// flushed. On failure `path` is untouched and the temporary file is removed.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::string_view bytes);

// Removes the temporary files that writers killed before their rename left beside `path`.
void remove_stale_temporaries(const std::filesystem::path& path);

// Renames `path` to its name with `suffix` appended, replacing any file of that name; a failure
// leaves everything as it was and is not reported.
void move_aside(const std::filesystem::path& path, std::string_view suffix);

}  // namespace vormel::settings
