// update-probe RECORD FEED CA PUBKEY: an installed program of the version it was built with. Each
// start appends "started VERSION" to RECORD, then installs the update that FEED offers and appends
// the outcome; a successful install restarts it, as the new version, with the same arguments.
#include <fstream>
#include <string>

#include "framework/builder.h"
#include "framework/headless/headless.h"
#include "framework/update_service/update_service.h"
#include "runtime/runtime.h"
#include "updater/updater.h"

namespace {

void append(const std::string& record, const std::string& line) {
    std::ofstream(record, std::ios::app) << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 64;
    const std::string record = argv[1];
    const std::string feed = argv[2];
    append(record, "started " PROBE_VERSION);
    using namespace vormel::framework;
    Builder builder(std::make_shared<headless::HeadlessBackend>());
    builder.plugin(std::make_unique<update_service::UpdaterPlugin>(
        update_service::UpdaterOptions{.pubkey = argv[4], .ca_file = argv[3], .executable = {}}));
    builder.context({.product_name = "Vormel",
                     .version = PROBE_VERSION,
                     .bundle_identifier = "com.quenstrallow.vormel",
                     .window_class = {},
                     .window_icons = {},
                     .main_window = std::nullopt,
                     .access_check = {},
                     .assets = {}});
    builder.setup([feed](App app) -> std::expected<void, std::string> {
        app.manage<vormel::updater::UpdateSource>(vormel::updater::UpdateSource{feed});
        return {};
    });
    return builder.run([record](App app, RunEvent& event) {
        if (event.kind != RunEvent::Kind::Ready)
            return;
        vormel::runtime::spawn([app, record] {
            auto installed = vormel::updater::install_update(app);
            // Success execs the new version at once, maybe before this task goes on: nothing is
            // written for it here.
            if (!installed) {
                append(record, installed.error());
                app.exit(3);
            }
        });
    });
}
