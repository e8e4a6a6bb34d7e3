#include "framework/opener/opener.h"

#include <vector>

#include <fmt/format.h>

#include "framework/invoke.h"
#include "framework/program_env.h"
#include "platform/process/process.h"

namespace vormel::framework::opener {

std::expected<void, std::string> open_with_system_handler(const std::string& url) {
    if (url.empty())
        return std::unexpected(std::string("no URL to open"));
    if (url.front() == '-')
        return std::unexpected(fmt::format("refusing to open {}: it reads as an option", url));

    // The handler may run for as long as the browser does; the child is reaped when it ends,
    // without holding up the caller.
    platform::process::Command command;
    command.program = "xdg-open";
    command.search_path = true;
    command.arguments = {url};
    command.environment = environment_for_programs().entries();
    if (auto started = platform::process::start(command); !started)
        return std::unexpected(fmt::format("cannot start xdg-open: {}", started.error()));
    return {};
}

OpenerPlugin::OpenerPlugin(UrlPolicy policy, Launcher launcher)
    : policy_(std::move(policy)), launcher_(std::move(launcher)) {}

std::expected<void, std::string> OpenerPlugin::init(App) {
    return {};
}

bool OpenerPlugin::on_command(App, std::string_view command, Invoke& call) {
    if (command != "open_url")
        return false;
    auto url = call.arg<std::string>("url");
    if (!url) {
        call.reply.reject(url.error());
        return true;
    }
    // No scope entry names an application, so a call that names one matches none of them.
    const bool names_application =
        call.args.is_object() && call.args.contains("with") && !call.args.at("with").is_null();
    if (names_application || !policy_ || !policy_(call.window_label, *url)) {
        call.reply.reject(fmt::format("Not allowed to open url {}", *url));
        return true;
    }
    auto opened = launcher_ ? launcher_(*url) : std::unexpected(std::string("no launcher"));
    if (opened) {
        call.reply.resolve(nullptr);
    } else {
        call.reply.reject(fmt::format("failed to open url {}: {}", *url, opened.error()));
    }
    return true;
}

}  // namespace vormel::framework::opener
