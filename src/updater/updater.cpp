#include "updater/updater.h"

#include <fmt/format.h>

#include "app_context/app_context.h"
#include "common/log.h"
#include "engine/engine.h"
#include "runtime/runtime.h"
#include "settings/settings_store.h"

#ifndef VORMEL_UPDATE_HOST
#define VORMEL_UPDATE_HOST ""
#endif

namespace vormel::updater {

namespace {

using framework::App;
using framework::update_service::Updater;
using framework::update_service::UpdaterBuilder;

constexpr std::string_view kEndpointPath =
    "/update/v1/stable/{{target}}/{{arch}}/{{current_version}}";

// Enough of a URL parse to refuse what no HTTP client could ask: a scheme, "://" and a host.
std::expected<void, std::string> parse_url(std::string_view text) {
    const auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0)
        return std::unexpected(std::string("relative URL without a base"));
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::unexpected(std::string("invalid scheme"));
    }
    for (char c : text) {
        if (static_cast<unsigned char>(c) <= ' ')
            return std::unexpected(std::string("invalid character in URL"));
    }
    const std::string_view rest = text.substr(colon + 3);
    const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
    if (host.empty() || host.front() == ':')
        return std::unexpected(std::string("empty host"));
    return {};
}

}  // namespace

std::optional<std::string> default_endpoint_template() {
    const std::string_view host = VORMEL_UPDATE_HOST;
    if (host.empty())
        return std::nullopt;
    return fmt::format("https://{}{}", host, kEndpointPath);
}

std::unique_ptr<framework::Plugin> updater_plugin() {
    const auto context = app_context::build_app_context({});
    return std::make_unique<framework::update_service::UpdaterPlugin>(
        framework::update_service::UpdaterOptions{
            .pubkey = context.plugins["updater"]["pubkey"].get<std::string>(),
            .ca_file = {},
            .executable = {},
            .limits = {},
        });
}

UpdaterOutcome build_updater(const App& app) {
    const auto source = app.try_state<UpdateSource>();
    const std::optional<std::string> endpoint =
        source ? source->endpoint_template : default_endpoint_template();
    if (!endpoint)
        return std::nullopt;
    if (auto parsed = parse_url(*endpoint); !parsed)
        return std::unexpected(fmt::format("invalid update endpoint: {}", parsed.error()));
    UpdaterBuilder builder(app);
    if (auto set = builder.endpoints({*endpoint}); !set)
        return std::unexpected(fmt::format("configure updater endpoints: {}", set.error()));
    auto built = builder.build();
    if (!built)
        return std::unexpected(fmt::format("build updater: {}", built.error()));
    return std::optional<Updater>(std::move(*built));
}

void spawn_launch_check(const App& app) {
    const auto settings = app.state<settings::SettingsState>()->snapshot();
    vormel::log("vormel {} starting", app.version());
    if (!settings.general.auto_check_updates || !settings.general.onboarding_completed)
        return;
    runtime::spawn([app] { launch_update_check(app); });
}

void launch_update_check(App app) {
    auto updater = build_updater(app);
    if (!updater) {
        vormel::log("launch update check skipped: {}", updater.error());
        return;
    }
    if (!*updater)
        return;
    auto update = (*updater)->check();
    if (!update) {
        vormel::log("launch update check failed (ignored): {}", update.error());
        return;
    }
    if (!*update)
        return;
    vormel::log("update available: {}", (*update)->version);
    (void)app.emit("update-available", framework::Json((*update)->version));
}

framework::Json UpdateCheck::to_json() const {
    framework::Json out = framework::Json::object();
    out["status"] = status;
    out["currentVersion"] = current_version;
    out["availableVersion"] = available_version ? framework::Json(*available_version) : nullptr;
    out["notes"] = notes ? framework::Json(*notes) : nullptr;
    return out;
}

std::expected<UpdateCheck, std::string> check_for_updates(const App& app) {
    UpdateCheck reply{.status = "up-to-date",
                      .current_version = app.version(),
                      .available_version = std::nullopt,
                      .notes = std::nullopt};
    auto updater = build_updater(app);
    if (!updater)
        return std::unexpected(updater.error());
    if (!*updater) {
        reply.status = "not-configured";
        return reply;
    }
    auto update = (*updater)->check();
    if (!update)
        return std::unexpected(fmt::format("update check failed: {}", update.error()));
    if (*update) {
        reply.status = "available";
        reply.available_version = (*update)->version;
        reply.notes = (*update)->notes;
    }
    return reply;
}

std::expected<void, std::string> install_update(const App& app) {
    // Without a registered engine no dictation can be running.
    if (const auto engine = app.try_state<engine::EngineState>()) {
        if (engine->phase->load() != engine::EnginePhase::Idle)
            return std::unexpected(
                std::string("Dictation in progress \u2014 stop dictation before updating"));
    }
    // Registering keeps the first state: two first installs at once share one flag.
    App registry = app;
    registry.manage<InstallState>();
    const auto install = registry.state<InstallState>();
    if (install->in_flight.exchange(true))
        return std::unexpected(std::string("An update is already in progress"));
    auto fail = [&install](std::string why) -> std::expected<void, std::string> {
        install->in_flight.store(false);
        return std::unexpected(std::move(why));
    };
    auto updater = build_updater(app);
    if (!updater)
        return fail(updater.error());
    if (!*updater)
        return fail("Update host not configured");
    auto update = (*updater)->check();
    if (!update)
        return fail(fmt::format("update check failed: {}", update.error()));
    if (!*update)
        return fail("No update available");
    auto payload = (*updater)->download(**update);
    if (!payload)
        return fail(fmt::format("update install failed: {}", payload.error()));
    if (auto installed = (*updater)->install(**update, *payload); !installed)
        return fail(fmt::format("update install failed: {}", installed.error()));
    vormel::log("update installed: {}, restarting", (*update)->version);
    app.restart();
    return {};
}

}  // namespace vormel::updater
