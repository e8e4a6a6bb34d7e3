#include <fmt/format.h>

#include "common/log.h"
#include "framework/core.h"
#include "framework/invoke.h"

namespace vormel::framework {

struct InvokeReply::Shared {
    std::string command;
    ReplySink sink;
    std::atomic<bool> replied{false};

    bool send(InvokeResult result) {
        if (replied.exchange(true))
            return false;
        if (sink)
            sink(std::move(result));
        return true;
    }
    ~Shared() {
        if (!replied.load()) {
            send({false, fmt::format("command {} dropped without a reply", command)});
        }
    }
};

InvokeReply::InvokeReply(std::string command, ReplySink sink)
    : shared_(std::make_shared<Shared>(std::move(command), std::move(sink))) {}

bool InvokeReply::resolve(Json value) const {
    return shared_->send({true, std::move(value)});
}

bool InvokeReply::reject(std::string message) const {
    return shared_->send({false, Json(std::move(message))});
}

bool InvokeReply::respond(std::expected<Json, std::string> result) const {
    return result ? resolve(std::move(*result)) : reject(std::move(result.error()));
}

bool InvokeReply::replied() const {
    return shared_->replied.load();
}

namespace {

constexpr std::string_view kFrameworkPrefix = "plugin:";

std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}

// Replies null on success, or rejects with the error text.
template <class T>
void respond_null(const Invoke& call, const std::expected<T, std::string>& done) {
    call.reply.respond(done ? std::expected<Json, std::string>(Json())
                            : std::unexpected(done.error()));
}

// Runs `act` on the calling window's backend; a closed window is refused.
template <class Act>
void with_window(Core& core, Invoke& call, Act act) {
    if (!core.find_window(call.window_label)) {
        call.reply.reject(fmt::format("window `{}` is closed", call.window_label));
        return;
    }
    const std::shared_ptr<WindowBackend> window =
        core.windows.lock_ignoring_poison()->at(call.window_label).backend;
    act(*window);
}

// A window command that is one call of the window's backend, replied to with null.
template <auto call_of_window>
void window_call(Core& core, Invoke& call) {
    with_window(core, call,
                [&](WindowBackend& window) { respond_null(call, (window.*call_of_window)()); });
}

void emit_event(Core& core, Invoke& call, bool to_target) {
    auto event = call.arg<std::string>("event");
    if (!event) {
        call.reply.reject(event.error());
        return;
    }
    std::optional<std::string> target;
    if (to_target) {
        auto label = call.arg<std::string>("target");
        if (!label) {
            call.reply.reject(label.error());
            return;
        }
        target = *label;
    }
    Json payload = call.args.is_object() ? call.args.value("payload", Json()) : Json();
    respond_null(call, core.emit(target, *event, std::move(payload)));
}

// One of the framework's own commands, "plugin:{group}|{name}", and what it does with a call.
struct FrameworkRow {
    std::string_view group;
    std::string_view name;
    void (*run)(Core& core, Invoke& call);
};

constexpr FrameworkRow kFrameworkTable[] = {
    {"window", "close",
     [](Core& core, Invoke& call) {
         with_window(core, call, [&](WindowBackend&) {
             // Answered first: the page may be gone once the close goes ahead.
             call.reply.resolve(Json());
             core.request_close(call.window_label);
         });
     }},
    {"window", "start_dragging", window_call<&WindowBackend::start_dragging>},
    {"window", "internal_toggle_maximize", window_call<&WindowBackend::toggle_maximize>},
    {"window", "set_focus", window_call<&WindowBackend::set_focus>},
    {"window", "is_visible",
     [](Core& core, Invoke& call) {
         with_window(core, call, [&](WindowBackend& window) {
             auto visible = window.is_visible();
             call.reply.respond(visible ? std::expected<Json, std::string>(*visible)
                                        : std::unexpected(visible.error()));
         });
     }},
    {"app", "version", [](Core& core, Invoke& call) { call.reply.resolve(core.context.version); }},
    {"app", "name",
     [](Core& core, Invoke& call) { call.reply.resolve(core.context.product_name); }},
    {"app", "identifier",
     [](Core& core, Invoke& call) { call.reply.resolve(core.context.bundle_identifier); }},
    // Listeners live in the page; the native side only grants them.
    {"event", "listen", [](Core&, Invoke& call) { call.reply.resolve(Json()); }},
    {"event", "unlisten", [](Core&, Invoke& call) { call.reply.resolve(Json()); }},
    {"event", "emit", [](Core& core, Invoke& call) { emit_event(core, call, false); }},
    {"event", "emit_to", [](Core& core, Invoke& call) { emit_event(core, call, true); }},
};

}  // namespace

void Core::page_command(std::string_view label, std::string command, nlohmann::json args,
                        ReplySink sink) {
    InvokeReply reply(command, std::move(sink));
    Invoke call{app(), command, std::move(args), std::string(label), reply};
    try {
        if (command.starts_with(kFrameworkPrefix)) {
            framework_command(call);
        } else if (!handler || !handler(std::move(call))) {
            reply.reject(not_found(command));
        }
    } catch (const std::exception& e) {
        vormel::log("framework: command {} failed: {}", command, e.what());
        reply.reject(fmt::format("command {} failed: {}", command, e.what()));
    }
}

void Core::framework_command(Invoke& call) {
    const std::string& key = call.command;
    if (!context.access_check || !context.access_check(call.window_label, key)) {
        call.reply.reject(fmt::format("{} not allowed on window {}", key, call.window_label));
        return;
    }
    std::string_view rest = key;
    rest.remove_prefix(kFrameworkPrefix.size());
    const auto bar = rest.find('|');
    if (bar == std::string_view::npos) {
        call.reply.reject(not_found(key));
        return;
    }
    const std::string_view group = rest.substr(0, bar);
    const std::string_view name = rest.substr(bar + 1);
    bool own_group = false;
    for (const FrameworkRow& row : kFrameworkTable) {
        if (row.group != group)
            continue;
        own_group = true;
        if (row.name == name) {
            row.run(*this, call);
            return;
        }
    }
    if (!own_group) {
        for (const auto& plugin : plugins) {
            if (plugin->name() == group) {
                if (!plugin->on_command(app(), name, call))
                    call.reply.reject(not_found(key));
                return;
            }
        }
    }
    call.reply.reject(not_found(key));
}

}  // namespace vormel::framework
