// What a directory holds, for the store's tests: each entry with its bytes.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.h"

namespace vormel::settings::testing {

// Every entry of a directory (not descending): regular files with their bytes, others marked.
inline std::map<std::string, std::string> listing(const std::filesystem::path& dir) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        entries[name] =
            entry.is_regular_file() ? vormel::testing::read_file(entry.path()) : "<not a file>";
    }
    return entries;
}

}  // namespace vormel::settings::testing
