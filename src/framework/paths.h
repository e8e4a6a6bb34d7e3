// Per-user directories of the application, after the XDG base directory rules.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vormel::framework {

enum class UserDir { Config, Data, Cache };

// Reads an environment variable; nullptr when unset.
using GetEnv = std::function<const char*(const char* name)>;

// $XDG_CONFIG_HOME, $XDG_DATA_HOME or $XDG_CACHE_HOME when set to an absolute path, otherwise
// $HOME/.config, $HOME/.local/share or $HOME/.cache; joined with `bundle_identifier`. Nothing is
// created. Error: no usable base (relative or empty variable and no absolute $HOME), or an
// identifier that is empty or not a single plain path component.
std::expected<std::filesystem::path, std::string> user_dir(UserDir which,
                                                           std::string_view bundle_identifier,
                                                           const GetEnv& getenv);

}  // namespace vormel::framework
