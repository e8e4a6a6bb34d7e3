#include "framework/paths.h"

#include <fmt/format.h>

namespace vormel::framework {

std::expected<std::filesystem::path, std::string> user_dir(UserDir which,
                                                           std::string_view bundle_identifier,
                                                           const GetEnv& getenv) {
    if (bundle_identifier.empty() || bundle_identifier == "." || bundle_identifier == ".." ||
        bundle_identifier.find('/') != std::string_view::npos) {
        return std::unexpected(
            fmt::format("bundle identifier `{}` cannot name a directory", bundle_identifier));
    }
    const char* variable = nullptr;
    const char* fallback = nullptr;
    switch (which) {
        case UserDir::Config:
            variable = "XDG_CONFIG_HOME";
            fallback = ".config";
            break;
        case UserDir::Data:
            variable = "XDG_DATA_HOME";
            fallback = ".local/share";
            break;
        case UserDir::Cache:
            variable = "XDG_CACHE_HOME";
            fallback = ".cache";
            break;
    }
    // Relative values are ignored, as the base directory rules require.
    if (const char* value = getenv(variable); value != nullptr && value[0] == '/') {
        return std::filesystem::path(value) / bundle_identifier;
    }
    const char* home = getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        return std::unexpected(
            fmt::format("no {} directory: ${} is not an absolute path and $HOME is not set to one",
                        fallback, variable));
    }
    return std::filesystem::path(home) / fallback / bundle_identifier;
}

}  // namespace vormel::framework
