// The application's command table: the named commands the web UI sends to the native side.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "framework/invoke.h"
#include "model_download/model_download.h"
#include "platform/permissions/permissions.h"

namespace vormel::commands {

// The names of the table, in its order, as pages send them ("open_settings_window").
std::span<const std::string_view> command_names() noexcept;

// Sent to every page when set_shortcut has run: the accelerator registered now, or null.
inline constexpr std::string_view kActiveShortcutEvent = "shortcut://active";

// The position in command_names() of the command named exactly `name` (whole name, byte for
// byte, case-sensitive); nullopt for any other text. Allocates nothing.
std::optional<std::size_t> match_command(std::string_view name) noexcept;

// The system services the inline bodies ask.
struct Services {
    std::shared_ptr<platform::permissions::Permissions> permissions;
    // Where the model commands fetch from; the build's manifest location unless a test says.
    model_download::DownloadOptions models = {};
};

// The dispatcher handed to the framework: true when it took the call (replied, or a task that
// will reply has started), false to leave it to the framework ("Command {} not found").
framework::CommandHandler invoke_handler(Services services);

// "Hello, {name}! ..." with a fixed sentence after it.
std::string greet(std::string_view name);

}  // namespace vormel::commands
