// File operations of the settings store.
#pragma once

#include <filesystem>
#include <string_view>

namespace vormel::settings {

// Renames `path` to its name with `suffix` appended, replacing any file of that name; a failure
// leaves everything as it was and is not reported.
void move_aside(const std::filesystem::path& path, std::string_view suffix);

}  // namespace vormel::settings
