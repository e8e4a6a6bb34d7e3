// Building and running the application: plugins, setup hook, command handler, run events.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "framework/invoke.h"

namespace vormel::framework {

// A service that joins the application before the setup hook runs.
class Plugin {
  public:
    virtual ~Plugin() = default;
    // Also its command group: the page calls "plugin:{name}|{command}".
    virtual std::string_view name() const = 0;
    // Called once, on the main thread, in registration order, before the start window exists;
    // registers the plugin's service objects. An error stops start-up.
    virtual std::expected<void, std::string> init(App app) = 0;
    // A page command "plugin:{name}|{command}" that passed the access check. True when taken
    // (replied now or later); false gives "Command {} not found". Main thread.
    virtual bool on_command(App /*app*/, std::string_view /*command*/, Invoke& /*call*/) {
        return false;
    }
};

// One event of the loop, handed to the run-event callback on the main thread.
struct RunEvent {
    enum class Kind {
        Ready,                 // once: the start window exists and the setup hook has returned
        ExitRequested,         // exit(code), or the last window closed (no code); preventable
        WindowCloseRequested,  // `label`; preventable: the window then stays open
        // `label`: the window is shown and its page has drawn a frame since it was shown
        WindowPainted,
        Exit,  // the loop has ended; the last event
    };
    Kind kind;
    std::optional<int> code;  // ExitRequested from exit(code)
    std::string label;        // WindowCloseRequested, WindowPainted
    bool prevented = false;

    // Keeps the window open (WindowCloseRequested) or the loop running (ExitRequested).
    void prevent() { prevented = true; }
};

using RunEventCallback = std::function<void(App, RunEvent&)>;
using SetupHook = std::function<std::expected<void, std::string>(App)>;

class Builder {
  public:
    explicit Builder(std::shared_ptr<Backend> backend);

    Builder& plugin(std::unique_ptr<Plugin> plugin);  // initialised in the order added
    Builder& setup(SetupHook hook);
    Builder& invoke_handler(CommandHandler handler);
    Builder& context(Context context);

    // Runs the event loop on the calling thread (which becomes the main thread) until it ends;
    // returns the exit code. When the loop is ready: the context's main window is created, then
    // the setup hook runs, then Ready is reported. A plugin, window or hook failure ends the
    // program with one line on standard error and exit status 1:
    //   "Failed to setup app: error encountered during setup hook: {}" (hook error)
    //   "Failed to setup app: {}" (window error);  "Failed to build app: plugin {}: {}".
    // A restart requested during the run replaces the process with a new start of the program.
    int run(RunEventCallback on_event = {});

  private:
    std::shared_ptr<Backend> backend_;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    SetupHook setup_;
    CommandHandler handler_;
    Context context_;
};

}  // namespace vormel::framework
