// Unpacking a payload beside the installed tree and exchanging the two. Until the exchange the
// installed tree is never written; the exchange is one rename, so a crash at any moment leaves
// either the old tree or the new one in place, complete.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "common/files.h"
#include "common/log.h"
#include "framework/update_service/payload_functions.h"
#include "framework/update_service/update_service.h"

namespace vormel::framework::update_service {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxEntries = 20000;
constexpr std::uint64_t kMaxUnpacked = 2ull << 30;  // bounds a compression bomb
constexpr std::size_t kMaxPath = 4096;
constexpr std::size_t kMaxName = 255;

using files::Fd;

std::string errno_text() {
    return std::strerror(errno);
}

// Only reached through an archive, which is opened only once the functions are bound.
const ArchiveFunctions& ar() {
    return **libarchive();
}

struct ArchiveFree {
    void operator()(archive* in) const { ar().archive_read_free(in); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveFree>;

// libarchive leaves the text unset for some failures; a null text must not reach the formatter.
std::string_view archive_text(archive* in) {
    const char* text = ar().archive_error_string(in);
    return text != nullptr ? std::string_view(text) : std::string_view("no reason given");
}

// The entry's path as components below the root; "." parts dropped. Empty = the root itself.
std::expected<std::vector<std::string>, std::string> components_of(std::string_view path) {
    if (path.empty() || path.size() > kMaxPath)
        return std::unexpected(fmt::format("an entry has a path of {} bytes", path.size()));
    if (path.front() == '/')
        return std::unexpected(fmt::format("an entry has an absolute path: {}", path));
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part == "..")
            return std::unexpected(fmt::format("an entry leaves the tree: {}", path));
        if (part.size() > kMaxName)
            return std::unexpected(fmt::format("an entry has a name too long: {}", path));
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = end + 1;
    }
    return parts;
}

// Opens (creating as needed) the folder `parts` below `root`, never through a link.
std::expected<Fd, std::string> open_folder(int root, const std::vector<std::string>& parts,
                                           std::size_t count, std::string_view path) {
    Fd dir(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (std::size_t i = 0; i < count; ++i) {
        if (::mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
            return std::unexpected(fmt::format("create {}: {}", path, errno_text()));
        Fd next(
            ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next)
            return std::unexpected(fmt::format("an entry passes through a link or file: {}", path));
        dir = std::move(next);
    }
    return dir;
}

std::expected<void, std::string> write_file(archive* in, int dir, const std::string& name,
                                            mode_t mode, std::string_view path,
                                            std::uint64_t& unpacked) {
    Fd out(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    (mode & 0755) | 0600));
    if (!out)
        return std::unexpected(fmt::format("create {}: {}", path, errno_text()));
    std::array<char, 1 << 16> buffer;
    for (;;) {
        const la_ssize_t got = ar().archive_read_data(in, buffer.data(), buffer.size());
        if (got < 0)
            return std::unexpected(fmt::format("read {}: {}", path, archive_text(in)));
        if (got == 0)
            break;
        unpacked += static_cast<std::uint64_t>(got);
        if (unpacked > kMaxUnpacked)
            return std::unexpected(std::string("the payload unpacks to more than 2 GiB"));
        const auto written = files::write_all(
            out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        if (!written)
            return std::unexpected(fmt::format("write {}: {}", path, written.error().message()));
    }
    return {};
}

std::expected<void, std::string> unpack(std::string_view bytes, int root,
                                        std::vector<std::string>& links) {
    if (const auto& functions = libarchive(); !functions)
        return std::unexpected(fmt::format("the payload is not an archive: {}", functions.error()));
    ArchivePtr in(ar().archive_read_new());
    if (!in)
        return std::unexpected(std::string("the payload is not an archive: out of memory"));
    ar().archive_read_support_filter_gzip(in.get());
    ar().archive_read_support_filter_xz(in.get());
    ar().archive_read_support_filter_zstd(in.get());
    ar().archive_read_support_format_tar(in.get());
    if (ar().archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
        return std::unexpected(
            fmt::format("the payload is not an archive: {}", archive_text(in.get())));
    std::uint64_t unpacked = 0;
    std::size_t entries = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int next = ar().archive_read_next_header(in.get(), &entry);
        if (next == ARCHIVE_EOF)
            break;
        if (next != ARCHIVE_OK)
            return std::unexpected(
                fmt::format("the payload is damaged: {}", archive_text(in.get())));
        if (++entries > kMaxEntries)
            return std::unexpected(
                fmt::format("the payload has more than {} entries", kMaxEntries));
        const char* name = ar().archive_entry_pathname(entry);
        const std::string path = name ? name : "";
        auto parts = components_of(path);
        if (!parts)
            return std::unexpected(parts.error());
        if (ar().archive_entry_hardlink(entry) != nullptr)
            return std::unexpected(fmt::format("an entry is a hard link: {}", path));
        const auto type = ar().archive_entry_filetype(entry);
        if (parts->empty()) {
            if (type == AE_IFDIR)
                continue;
            return std::unexpected(fmt::format("an entry has no name: {}", path));
        }
        auto dir = open_folder(root, *parts, parts->size() - 1, path);
        if (!dir)
            return std::unexpected(dir.error());
        const std::string& last = parts->back();
        const auto mode = static_cast<mode_t>(ar().archive_entry_perm(entry));
        if (type == AE_IFDIR) {
            if (::mkdirat(dir->get(), last.c_str(), 0755) != 0) {
                struct stat st {};
                if (errno != EEXIST ||
                    ::fstatat(dir->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISDIR(st.st_mode))
                    return std::unexpected(fmt::format("create {}: {}", path, errno_text()));
            }
        } else if (type == AE_IFREG) {
            if (auto written = write_file(in.get(), dir->get(), last, mode, path, unpacked);
                !written)
                return written;
        } else if (type == AE_IFLNK) {
            const char* target = ar().archive_entry_symlink(entry);
            const std::string_view to = target ? target : "";
            if (to.empty() || to.size() > kMaxPath || to.front() == '/')
                return std::unexpected(fmt::format("a link leaves the tree: {} -> {}", path, to));
            if (::symlinkat(std::string(to).c_str(), dir->get(), last.c_str()) != 0)
                return std::unexpected(fmt::format("create {}: {}", path, errno_text()));
            std::string joined;
            for (const auto& part : *parts)
                joined += (joined.empty() ? "" : "/") + part;
            links.push_back(joined);
        } else {
            return std::unexpected(fmt::format("an entry is not a file, folder or link: {}", path));
        }
    }
    return {};
}

// Every link must resolve to something inside the tree, also through other links.
std::expected<void, std::string> check_links(int root, const std::vector<std::string>& links) {
    for (const auto& link : links) {
        open_how how{};
        how.flags = O_PATH | O_CLOEXEC;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, link.c_str(), &how, sizeof how);
        if (fd >= 0) {
            ::close(static_cast<int>(fd));
            continue;
        }
        if (errno == EXDEV || errno == ELOOP)
            return std::unexpected(fmt::format("a link leaves the tree: {}", link));
        if (errno == ENOENT)
            return std::unexpected(fmt::format("a link points at nothing: {}", link));
        return std::unexpected(fmt::format("check the link {}: {}", link, errno_text()));
    }
    return {};
}

std::expected<void, std::string> check_tree(int root, const TreeRules& rules,
                                            std::string_view which) {
    struct stat st {};
    if (::fstatat(root, rules.executable.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
        return std::unexpected(
            fmt::format("{} has no program {}", which, rules.executable.string()));
    }
    if (::fstatat(root, rules.marker.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode)) {
        return std::unexpected(fmt::format("{} has no {}", which, rules.marker.string()));
    }
    return {};
}

// Staging folders of installs that were cut (killed, power lost) are removed. A live install
// holds a lock on its folder; a pid in the name says nothing after a reboot.
void remove_stale(const fs::path& parent, const std::string& prefix_name) {
    const std::string stem = "." + prefix_name + ".update-";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(parent, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(stem))
            continue;
        Fd folder(::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (folder && ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            continue;
        fs::remove_all(entry.path(), ec);
    }
}

// A name no earlier install can have left: the pid repeats across reboots, the random part not.
std::string staging_name(const std::string& prefix_name) {
    std::random_device random;
    const std::uint64_t part = (std::uint64_t{random()} << 32) | random();
    return fmt::format(".{}.update-{}-{:016x}", prefix_name, ::getpid(), part);
}

}  // namespace

std::expected<void, std::string> install_archive(const fs::path& prefix, std::string_view archive,
                                                 const TreeRules& rules) {
    struct stat st {};
    if (::lstat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not an installed folder", prefix.string()));
    const fs::path parent = prefix.parent_path();
    const std::string name = prefix.filename().string();
    Fd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd)
        return std::unexpected(fmt::format("open {}: {}", parent.string(), errno_text()));
    {
        Fd installed(::openat(parent_fd.get(), name.c_str(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!installed)
            return std::unexpected(fmt::format("open {}: {}", prefix.string(), errno_text()));
        if (auto ok = check_tree(installed.get(), rules, "the installed folder"); !ok)
            return ok;
    }
    remove_stale(parent, name);

    const std::string staging = staging_name(name);
    if (::mkdirat(parent_fd.get(), staging.c_str(), 0755) != 0)
        return std::unexpected(
            fmt::format("create {}: {}", (parent / staging).string(), errno_text()));
    const fs::path staging_path = parent / staging;
    auto fail = [&](std::string why) -> std::expected<void, std::string> {
        std::error_code ec;
        fs::remove_all(staging_path, ec);
        return std::unexpected(std::move(why));
    };
    Fd root(::openat(parent_fd.get(), staging.c_str(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!root)
        return fail(fmt::format("open {}: {}", staging_path.string(), errno_text()));
    if (::flock(root.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(fmt::format("lock {}: {}", staging_path.string(), errno_text()));
    std::vector<std::string> links;
    if (auto unpacked = unpack(archive, root.get(), links); !unpacked)
        return fail(unpacked.error());
    if (auto ok = check_links(root.get(), links); !ok)
        return fail(ok.error());
    if (auto ok = check_tree(root.get(), rules, "the update"); !ok)
        return fail(ok.error());
    // The new tree is on disk before it takes the installed tree's name.
    if (::syncfs(root.get()) != 0)
        return fail(fmt::format("flush {}: {}", staging_path.string(), errno_text()));
    if (::renameat2(parent_fd.get(), staging.c_str(), parent_fd.get(), name.c_str(),
                    RENAME_EXCHANGE) != 0) {
        return fail(fmt::format("swap {} in: {}", prefix.string(), errno_text()));
    }
    if (auto flushed = files::flush(parent_fd.get()); !flushed) {
        // The exchange may not survive a power cut: put the old tree back, so that what is
        // reported is what runs after a restart.
        ::renameat2(parent_fd.get(), name.c_str(), parent_fd.get(), staging.c_str(),
                    RENAME_EXCHANGE);
        return fail(fmt::format("flush {}: {}", parent.string(), flushed.error().message()));
    }
    // The staging name now holds the old tree; the running program keeps its open files.
    std::error_code ec;
    fs::remove_all(staging_path, ec);
    if (ec)
        vormel::log("updater: the old version stays in {}: {}", staging_path.string(),
                    ec.message());
    return {};
}

}  // namespace vormel::framework::update_service
