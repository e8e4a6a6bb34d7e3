// Launch at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/{identifier}.desktop)
// that starts the installed executable when the user logs in.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "framework/builder.h"

namespace vormel::framework::autostart {

// The launch-at-login service the plugin registers. Every call reads or changes the entry on
// disk; nothing is cached. Any thread.
class AutoLaunch {
  public:
    // `entry` is the autostart file (or why there is none), `name` its Name, `executable` the
    // absolute path it starts. The entry's file name without ".desktop" is its Icon.
    AutoLaunch(std::expected<std::filesystem::path, std::string> entry, std::string name,
               std::filesystem::path executable);

    // True when the entry exists, is enabled and starts this executable. A missing entry is
    // false; any other failure to read it is an error.
    std::expected<bool, std::string> is_enabled() const;
    // Writes the entry (creating the autostart directory); a crash leaves the old entry or the
    // new one, never a part of either.
    std::expected<void, std::string> enable() const;
    // Removes the entry; a missing entry is success.
    std::expected<void, std::string> disable() const;

    const std::expected<std::filesystem::path, std::string>& entry() const { return entry_; }

  private:
    std::expected<std::filesystem::path, std::string> entry_;
    std::string name_;
    std::filesystem::path executable_;
};

// The entry's Exec value for `executable`: one argument, double-quoted with `"`, `` ` ``, `$`
// and `\` escaped, `%` doubled, then escaped as a desktop-entry string, so no path can split the
// line, add arguments or expand a field code. Error: a path that is not absolute or not UTF-8.
std::expected<std::string, std::string> exec_value(const std::filesystem::path& executable);

// The whole desktop entry for `name`, `icon` and `executable`.
std::expected<std::string, std::string> entry_text(std::string_view name, std::string_view icon,
                                                   const std::filesystem::path& executable);

// The plugin "autostart": registers an AutoLaunch for the running executable (/proc/self/exe)
// under the application's bundle identifier. No extra launch arguments.
class AutostartPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "autostart"; }
    std::expected<void, std::string> init(App app) override;
};

}  // namespace vormel::framework::autostart
