#include "framework/builder.h"

#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/log.h"
#include "framework/core.h"
#include "framework/program_env.h"
#include "platform/process/process.h"

namespace vormel::framework {

namespace {

[[noreturn]] void fail_start(const std::string& line) {
    vormel::log_line(line);
    std::exit(1);
}

// Replaces this process with a fresh start of the program at the path it was started from (after
// an update that path names the new program) with the same arguments.
void restart_process(const std::string& program) {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(file, arg, '\0');)
        args.push_back(arg);
    platform::process::Command command;
    command.program = program.empty() ? "/proc/self/exe" : program;
    if (!args.empty())
        args.erase(args.begin());  // the program's own name
    command.arguments = std::move(args);
    // The new start sets the web processes' environment itself, as the user's is.
    command.environment = environment_for_programs().entries();
    const std::string why = platform::process::replace_process(command);
    vormel::log("framework: restart failed: {}", why);
}

}  // namespace

Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    handler_ = std::move(handler);
    return *this;
}

Builder& Builder::context(Context context) {
    context_ = std::move(context);
    return *this;
}

int Builder::run(RunEventCallback on_event) {
    std::error_code unreadable;
    const std::string program = std::filesystem::read_symlink("/proc/self/exe", unreadable);
    auto core = std::make_shared<Core>(backend_, std::move(context_), std::move(handler_));
    core->on_event = std::move(on_event);
    core->backend->attach(*core, core->context);
    App app = core->app();

    for (auto& plugin : plugins_) {
        if (auto ready = plugin->init(app); !ready) {
            fail_start(
                fmt::format("Failed to build app: plugin {}: {}", plugin->name(), ready.error()));
        }
        core->plugins.push_back(std::move(plugin));
    }
    plugins_.clear();

    SetupHook setup = std::move(setup_);
    core->backend->run([&] {
        if (core->context.main_window) {
            if (auto built = core->create_window(*core->context.main_window); !built) {
                fail_start(fmt::format("Failed to setup app: {}", built.error()));
            }
        }
        if (setup) {
            if (auto done = setup(app); !done) {
                fail_start(fmt::format(
                    "Failed to setup app: error encountered during setup hook: {}", done.error()));
            }
        }
        setup = nullptr;
        RunEvent ready{RunEvent::Kind::Ready, std::nullopt, {}};
        core->dispatch(ready);
    });

    core->shutdown();
    const int code = core->exit_code;
    const bool restart = core->restart;
    if (restart)
        restart_process(program);
    return code;
}

}  // namespace vormel::framework
