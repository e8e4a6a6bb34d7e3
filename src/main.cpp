// Process entry.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "assets/assets.h"
#include "common/log.h"
#include "lib.h"

namespace {

// The desktop backend this executable runs on; none until the GTK backend is in the tree.
std::shared_ptr<vormel::framework::Backend> desktop_backend() {
    return nullptr;
}

}  // namespace

namespace vormel {

void main() {
    auto backend = desktop_backend();
    if (!backend) {
        log_line("vormel: this build has no desktop backend");
        std::exit(1);
    }
    vormel_lib::run(std::move(backend), assets::asset_table());
}

}  // namespace vormel

int main() {
    // A closed pipe is an error value on its write, never a signal that ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    vormel::main();
}
