// A program that restarts itself once through App::restart: each start appends one line to the
// file named by its argument; the second start exits with status 7.
#include <fstream>
#include <iterator>
#include <string>

#include "framework/builder.h"
#include "framework/headless/headless.h"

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
    std::ofstream(record, std::ios::app) << "start " << argv[1] << "\n";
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
