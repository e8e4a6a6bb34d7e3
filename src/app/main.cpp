// Process entry.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "app_context/app_context.h"
#include "assets/assets.h"
#include "common/log.h"
#include "framework/gtk/gtk_backend.h"
#include "app/lib.h"

namespace vormel {

void main() {
    // A second start hands over to the running one, which shows its main window.
    if (!framework::gtk::claim_single_instance(std::string(app_context::kIdentifier)))
        std::exit(0);
    auto backend = framework::gtk::create_backend();
    if (!backend) {
        log("vormel: cannot start the desktop: {}", backend.error());
        std::exit(1);
    }
    vormel_lib::run(std::move(*backend), assets::asset_table());
}

}  // namespace vormel

int main() {
    // A closed pipe is an error value on its write, never a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    vormel::main();
}
