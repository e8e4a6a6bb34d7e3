// Launch at login: an XDG autostart entry ($XDG_CONFIG_HOME/autostart/{identifier}.desktop)
// that starts the installed executable when the user logs in.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/builder.h"

namespace vormel::framework::login_launch {

// The launch-at-login service the plugin registers. Every call reads or changes the entry on
// disk; nothing is cached. Any thread. An entry the user edited (arguments, a wrapper, a delay,
// keys of their own) keeps its edits: only Exec, Hidden and X-GNOME-Autostart-enabled are ever
// changed in it, and only an entry exactly as this service writes it is ever removed.
class AutoLaunch {
  public:
    // `entry` is the autostart file (or why there is none), `name` its Name, `executable` the
    // absolute path it starts. The entry's file name without ".desktop" is its Icon. `link`:
    // where a link to the executable is made when the launchers cannot start the executable's
    // own path (see launchers_take); without one such a path cannot be registered.
    AutoLaunch(std::expected<std::filesystem::path, std::string> entry, std::string name,
               std::filesystem::path executable,
               std::optional<std::filesystem::path> link = std::nullopt);

    // True when the entry exists, is enabled and starts this executable (as its program, an
    // argument or in a wrapper's command). A missing entry is false; any other failure to read
    // it is an error.
    std::expected<bool, std::string> is_enabled() const;
    // Writes the entry (creating the autostart directory), or turns an existing one on; a crash
    // leaves the old entry or the new one, never a part of either. Error: also a path the
    // launchers cannot start and no usable link.
    std::expected<void, std::string> enable() const;
    // Removes an entry exactly as written here, hides one the user edited, and leaves one that
    // does not start this executable alone; a missing entry is success. Unless the entry was left
    // alone, the link made to the executable goes too.
    std::expected<void, std::string> disable() const;

    const std::expected<std::filesystem::path, std::string>& entry() const { return entry_; }

  private:
    // The path the entry's Exec starts: the executable, or the link made to it.
    std::expected<std::filesystem::path, std::string> program(bool make_link) const;
    bool starts_us(std::string_view exec) const;
    // Removes the link made for launchers that cannot take the executable's path.
    std::expected<void, std::string> remove_link() const;

    std::expected<std::filesystem::path, std::string> entry_;
    std::string name_;
    std::filesystem::path executable_;
    std::optional<std::filesystem::path> link_;
};

// True when both GLib's launcher (gio launch) and systemd's xdg-autostart generator start
// `path` written as an Exec value: GLib looks for the program before it turns "%%" into "%",
// and the generator skips a "%" and reads a "\" as an escape of its own.
bool launchers_take(const std::filesystem::path& path);

// The entry's Exec value for `executable`: one argument, double-quoted with `"`, `` ` ``, `$`
// and `\` escaped, `%` doubled, then escaped as a desktop-entry string, so no path can split the
// line, add arguments or expand a field code. Error: a path that is not absolute or not UTF-8.
std::expected<std::string, std::string> exec_value(const std::filesystem::path& executable);

// The whole desktop entry for `name`, `icon` and `executable`.
std::expected<std::string, std::string> entry_text(std::string_view name, std::string_view icon,
                                                   const std::filesystem::path& executable);

// The plugin "autostart": registers an AutoLaunch for the running executable (/proc/self/exe)
// under the application's bundle identifier, its link being "launch-at-login" in the
// application's data directory. No extra launch arguments.
class AutostartPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "autostart"; }
    std::expected<void, std::string> init(App app) override;
};

}  // namespace vormel::framework::login_launch
