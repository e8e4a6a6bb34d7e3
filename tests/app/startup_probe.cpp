// A child program for the start-up tests: the failures that end the process.
//   startup_probe context-failure   the context build throws
//   startup_probe run               the whole start-up on the headless backend
#include <cstring>
#include <stdexcept>

#include "framework/headless/headless.h"
#include "app/lib.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "context-failure") == 0) {
        vormel_lib::build_context_on_thread(
            []() -> vormel::app_context::AppContext { throw std::runtime_error("bad literal"); });
        return 0;  // not reached
    }
    if (argc == 2 && std::strcmp(argv[1], "run") == 0) {
        vormel_lib::run(std::make_shared<vormel::framework::headless::HeadlessBackend>(), {});
    }
    return 2;
}
