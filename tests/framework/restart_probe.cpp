// A program that restarts itself once through App::restart: each start appends one line to the
// file named by its argument, with the JSC_useJIT it found, then sets the web processes'
// environment; the second start exits with status 7.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "framework/builder.h"
#include "framework/headless/headless.h"
#include "framework/program_env.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string record = argv[1];
    std::size_t starts = 0;
    {
        std::ifstream in(record);
        for (std::string line; std::getline(in, line);)
            ++starts;
    }
    const char* jit = std::getenv("JSC_useJIT");
    std::ofstream(record, std::ios::app)
        << "start " << argv[1] << " " << (jit != nullptr ? jit : "unset") << "\n";
    vormel::framework::prepare_web_process_environment();
    using namespace vormel::framework;
    return Builder(std::make_shared<headless::HeadlessBackend>())
        .run([starts](App app, RunEvent& event) {
            if (event.kind != RunEvent::Kind::Ready)
                return;
            if (starts == 0) {
                app.restart();
            } else {
                app.exit(7);
            }
        });
}
