// Process entry.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "assets/assets.h"
#include "common/log.h"
#include "framework/gtk/gtk_backend.h"
#include "app/lib.h"

namespace vormel {

void main() {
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
