// The payload unpacker on arbitrary bytes, over a small installed tree in a scratch folder: no
// crash, no hang, nothing left beside the installed folder, and the folder afterwards holds a
// whole tree whose links all stay inside it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "framework/update_service/update_service.h"

namespace {

namespace fs = std::filesystem;

const vormel::framework::update_service::TreeRules kRules{
    .executable = "bin/vormel", .marker = "share/applications/com.quenstrallow.vormel.desktop"};

void write(const fs::path& path, std::string_view bytes, fs::perms perms) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    fs::permissions(path, perms);
}

// A scratch folder of its own, on a memory file system where there is one (installs flush it).
const fs::path& scratch() {
    static const fs::path made = [] {
        const fs::path base =
            fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / "vormel-fuzz-unpack-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        std::atexit([] { fs::remove_all(scratch()); });
        return fs::path(pattern);
    }();
    return made;
}

bool inside(const fs::path& root, const fs::path& path) {
    const auto relative = fs::weakly_canonical(path).lexically_relative(fs::canonical(root));
    return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path prefix = scratch() / "vormel";
    for (const auto& entry : fs::directory_iterator(scratch()))
        fs::remove_all(entry.path());
    write(prefix / kRules.executable, "#!/bin/sh\necho old\n", fs::perms(0755));
    write(prefix / kRules.marker, "[Desktop Entry]\n", fs::perms(0644));

    (void)vormel::framework::update_service::install_archive(
        prefix, std::string_view(reinterpret_cast<const char*>(data), size), kRules);

    std::size_t beside = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch()))
        ++beside;
    if (beside != 1 || !fs::is_regular_file(fs::symlink_status(prefix / kRules.executable)) ||
        !fs::is_regular_file(fs::symlink_status(prefix / kRules.marker)))
        std::abort();
    for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
        if (entry.is_symlink() && !inside(prefix, entry.path()))
            std::abort();
    }
    return 0;
}
