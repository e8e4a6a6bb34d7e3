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
std::string not_found(std::string_view command) {
    return fmt::format("Command {} not found", command);
}
}  // namespace

void Core::page_command(std::string_view label, std::string command, nlohmann::json args,
                        ReplySink sink) {
    InvokeReply reply(command, std::move(sink));
    Invoke call{app(), command, std::move(args), std::string(label), reply};
    try {
        if (command.starts_with("plugin:")) {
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
    const auto bar = key.find('|');
    if (bar == std::string::npos) {
        call.reply.reject(not_found(key));
        return;
    }
    const std::string_view group = std::string_view(key).substr(7, bar - 7);
    const std::string_view name = std::string_view(key).substr(bar + 1);
    const Json null;

    if (group == "window") {
        auto window = find_window(call.window_label);
        if (!window) {
            call.reply.reject(fmt::format("window `{}` is closed", call.window_label));
            return;
        }
        auto backend_of = [&]() {
            return windows.lock_ignoring_poison()->at(call.window_label).backend;
        };
        if (name == "close") {
            // Answered first: the page may be gone once the close goes ahead.
            call.reply.resolve(null);
            request_close(call.window_label);
        } else if (name == "start_dragging") {
            auto done = backend_of()->start_dragging();
            call.reply.respond(done ? std::expected<Json, std::string>(null)
                                    : std::unexpected(done.error()));
        } else if (name == "internal_toggle_maximize") {
            auto done = backend_of()->toggle_maximize();
            call.reply.respond(done ? std::expected<Json, std::string>(null)
                                    : std::unexpected(done.error()));
        } else if (name == "set_focus") {
            auto done = backend_of()->set_focus();
            call.reply.respond(done ? std::expected<Json, std::string>(null)
                                    : std::unexpected(done.error()));
        } else if (name == "is_visible") {
            auto visible = backend_of()->is_visible();
            call.reply.respond(visible ? std::expected<Json, std::string>(*visible)
                                       : std::unexpected(visible.error()));
        } else {
            call.reply.reject(not_found(key));
        }
        return;
    }
    if (group == "app") {
        if (name == "version") {
            call.reply.resolve(context.version);
        } else if (name == "name") {
            call.reply.resolve(context.product_name);
        } else if (name == "identifier") {
            call.reply.resolve(context.bundle_identifier);
        } else {
            call.reply.reject(not_found(key));
        }
        return;
    }
    if (group == "event") {
        if (name == "listen" || name == "unlisten") {
            // Listeners live in the page; the native side only grants them.
            call.reply.resolve(null);
        } else if (name == "emit" || name == "emit_to") {
            auto event = call.arg<std::string>("event");
            if (!event) {
                call.reply.reject(event.error());
                return;
            }
            std::optional<std::string> target;
            if (name == "emit_to") {
                auto label = call.arg<std::string>("target");
                if (!label) {
                    call.reply.reject(label.error());
                    return;
                }
                target = *label;
            }
            Json payload =
                call.args.is_object() ? call.args.value("payload", null) : null;
            auto sent = emit(target, *event, std::move(payload));
            call.reply.respond(sent ? std::expected<Json, std::string>(null)
                                    : std::unexpected(sent.error()));
        } else {
            call.reply.reject(not_found(key));
        }
        return;
    }
    for (const auto& plugin : plugins) {
        if (plugin->name() == group) {
            if (!plugin->on_command(app(), name, call))
                call.reply.reject(not_found(key));
            return;
        }
    }
    call.reply.reject(not_found(key));
}

}  // namespace vormel::framework
