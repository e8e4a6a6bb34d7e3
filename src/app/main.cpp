// Process entry.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "app/lib.h"
#include "app_context/app_context.h"
#include "assets/assets.h"
#include "common/log.h"
#include "framework/gtk/gtk_backend.h"

namespace vormel {

void main() {
    // First, while this is the only thread: it may set an environment variable aside.
    auto backend = framework::gtk::create_backend();
    if (!backend) {
        log("vormel: cannot start the desktop: {}", backend.error());
        std::exit(1);
    }
    // A second start hands over to the running one, which shows its main window; one that does
    // not answer, or that holds the settings without a session bus both can reach, is never run
    // beside, as both would write the same settings and grab the same keys.
    const auto lock = vormel_lib::instance_lock_path();
    if (!lock)
        log("vormel: no lock beside the settings: {}", lock.error());
    switch (framework::gtk::claim_single_instance(std::string(app_context::kIdentifier),
                                                  lock.value_or(std::filesystem::path()))) {
        case framework::gtk::InstanceClaim::Claimed:
            break;
        case framework::gtk::InstanceClaim::HandedOver:
            std::exit(0);
        case framework::gtk::InstanceClaim::NoAnswer:
            log("vormel: another Vormel is running but has not answered for {} s; not starting a "
                "second one (end the other one, or wait for it, and start again)",
                framework::gtk::kInstanceAnswerLimit.count());
            std::exit(1);
        case framework::gtk::InstanceClaim::LockUnusable:
            log("vormel: {} is not a lock file Vormel can take (a link, a pipe, a folder or "
                "another user's file); not starting, so that no second one runs beside (remove "
                "it and start again)",
                lock->string());
            std::exit(1);
        case framework::gtk::InstanceClaim::LockHeld:
            log("vormel: another Vormel is running with the settings in {}; not starting a "
                "second one (end the other one and start again)",
                lock->parent_path().string());
            std::exit(1);
    }
    vormel_lib::run(std::move(*backend), assets::asset_table(), [](framework::App app) {
        std::vector<framework::gtk::InstanceAction> actions;
        for (auto& [name, action] : vormel_lib::dictation_actions())
            actions.push_back({name, [app, action] { action(app); }});
        framework::gtk::export_instance_actions(std::move(actions));
    });
}

}  // namespace vormel

int main() {
    // A closed pipe is an error value on its write, never a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    vormel::main();
}
