// embed_assets DIST OUTPUT: writes the asset table of the web UI build in DIST as C++ source.
#include "embed_assets/embed.h"

#include <fmt/format.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    if (argc != 3) {
        fmt::print(stderr, "usage: embed_assets DIST OUTPUT\n");
        return 2;
    }
    auto table = vormel::embed_assets::build_table(argv[1]);
    if (!table) {
        fmt::print(stderr, "embed_assets: {}\n", table.error());
        return 1;
    }

    // Written beside the target and renamed, so a failed run never leaves half a source file.
    std::filesystem::path output = argv[2];
    std::filesystem::path partial = output;
    partial += ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << vormel::embed_assets::render_source(*table);
        out.close();
        if (!out) {
            fmt::print(stderr, "embed_assets: cannot write {}\n", partial.string());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::rename(partial, output, ec);
    if (ec) {
        fmt::print(stderr, "embed_assets: cannot write {}: {}\n", output.string(), ec.message());
        return 1;
    }
    return 0;
}
