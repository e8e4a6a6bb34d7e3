#include "framework/opener/opener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "framework/invoke.h"
#include "framework/program_env.h"

namespace vormel::framework::opener {

std::expected<void, std::string> open_with_system_handler(const std::string& url) {
    if (url.empty())
        return std::unexpected(std::string("no URL to open"));
    if (url.front() == '-')
        return std::unexpected(fmt::format("refusing to open {}: it reads as an option", url));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::string program = "xdg-open";
    std::string argument = url;
    std::vector<char*> argv{program.data(), argument.data(), nullptr};
    auto env = environment_for_programs();
    pid_t pid = 0;
    const int failed =
        posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        return std::unexpected(fmt::format("cannot start {}: {}", program, std::strerror(failed)));
    }
    // The handler may run for as long as the browser does; a waiter reaps it so that no zombie
    // stays behind, without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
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
