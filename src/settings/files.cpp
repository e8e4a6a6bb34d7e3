#include "settings/files.h"

#include <cstdio>
#include <string>

namespace vormel::settings {

void move_aside(const std::filesystem::path& path, std::string_view suffix) {
    std::string target = path.native();
    target.append(suffix);
    std::rename(path.c_str(), target.c_str());
}

}  // namespace vormel::settings
