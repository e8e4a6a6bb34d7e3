// app-icons DIR SIZE...: writes the application mark as DIR/SIZExSIZE.png for each size, the
// bundle icons of the installed tree.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app_context/app_context.h"

namespace {

void put32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void chunk(std::string& out, const char* type, const std::string& data) {
    put32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    out += body;
    put32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
}

bool write_png(const std::string& path, const vormel::app_context::Icon& icon) {
    std::string rows;
    for (std::uint32_t y = 0; y < icon.height; ++y) {
        rows.push_back('\0');  // no filter
        const auto* row = icon.rgba.data() + static_cast<std::size_t>(y) * icon.width * 4;
        rows.append(reinterpret_cast<const char*>(row), icon.width * 4);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
                  reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()),
                  9) != Z_OK)
        return false;
    packed.resize(packed_size);
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    put32(header, icon.width);
    put32(header, icon.height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA
    chunk(png, "IHDR", header);
    chunk(png, "IDAT", packed);
    chunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: app-icons DIR SIZE...\n", stderr);
        return 64;
    }
    const std::string dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        const auto size = static_cast<std::uint32_t>(std::strtoul(argv[i], nullptr, 10));
        const std::string path = dir + "/" + argv[i] + "x" + argv[i] + ".png";
        if (size == 0 || !write_png(path, vormel::app_context::application_icon(size))) {
            std::fprintf(stderr, "app-icons: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
