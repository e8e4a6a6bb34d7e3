#include "common/files.h"

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vormel::files {

namespace fs = std::filesystem;

namespace {

fs::path directory_of(const fs::path& path) {
    fs::path dir = path.parent_path();
    return dir.empty() ? fs::path(".") : dir;
}

// A new file of our own: whatever already has the name, a planted link included, is left alone
// and another name is tried.
// The temporary names tried for one replace, in order: "{prefix}{pid}", then with a count.
constexpr int kTemporaryNames = 100;
fs::path temporary_name(const fs::path& dir, const std::string& prefix, int attempt) {
    const std::string pid = std::to_string(::getpid());
    return dir / (attempt == 0 ? prefix + pid : prefix + pid + "." + std::to_string(attempt));
}

Fd create_temporary(const fs::path& dir, const std::string& prefix, mode_t mode,
                    fs::path& temporary) {
    for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
        temporary = temporary_name(dir, prefix, attempt);
        Fd fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd.valid() || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return Fd();
}

}  // namespace

void Fd::reset(int fd) noexcept {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

std::error_code last_error() noexcept {
    return {errno, std::system_category()};
}

std::expected<Fd, std::error_code> lock_file(const fs::path& path) {
    // Non-blocking: a fifo planted at the name must not hold the open.
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd)
        return std::unexpected(last_error());
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    // flock belongs to this open file: it goes when the last descriptor of it closes.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
    return fd;
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// fsync is the full flush on Linux: file data and metadata reach the device.
std::expected<void, std::error_code> flush(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    if (result != 0)
        return std::unexpected(last_error());
    return {};
}

std::expected<void, std::error_code> flush_directory(const fs::path& dir) {
    Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.valid())
        return std::unexpected(last_error());
    return flush(directory.get());
}

bool lies_within(const fs::path& path, const fs::path& dir) {
    std::error_code error;
    const fs::path real_path = fs::weakly_canonical(path, error);
    if (error)
        return false;
    const fs::path real_dir = fs::weakly_canonical(dir, error);
    if (error)
        return false;
    return std::mismatch(real_dir.begin(), real_dir.end(), real_path.begin(), real_path.end())
               .first == real_dir.end();
}

std::expected<std::string, std::error_code> read_file(const fs::path& path, std::size_t limit,
                                                      Links links) {
    const bool follow = links == Links::kFollow;
    struct stat info {};
    if ((follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return std::unexpected(last_error());
    if (S_ISLNK(info.st_mode))
        return std::unexpected(std::error_code(ELOOP, std::system_category()));
    const std::error_code not_regular(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                                      std::system_category());
    if (!S_ISREG(info.st_mode))
        return std::unexpected(not_regular);
    // Non-blocking, in case something else took the name between the check and the open.
    Fd in(::open(path.c_str(),
                 O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW)));
    if (!in.valid())
        return std::unexpected(last_error());
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::unexpected(not_regular);
    std::string bytes;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(last_error());
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return std::unexpected(std::error_code(EFBIG, std::system_category()));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

std::expected<void, std::error_code> create_directories(const fs::path& path) {
    fs::path dir = path.lexically_normal();
    if (!dir.has_filename())
        dir = dir.parent_path();
    if (dir.empty())
        return {};
    struct stat info {};
    if (::stat(dir.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return {};
        return std::unexpected(std::error_code(ENOTDIR, std::system_category()));
    }
    const fs::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir) {
        if (auto made = files::create_directories(parent); !made)
            return made;
    }
    if (::mkdir(dir.c_str(), 0777) != 0) {
        if (errno == EEXIST && ::stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            return {};
        return std::unexpected(last_error());
    }
    // The new name lives in the parent: without this flush the whole folder can vanish.
    return flush_directory(directory_of(dir));
}

std::string temporary_prefix(const fs::path& path) {
    const std::string name = path.filename().native();
    return (name.starts_with('.') ? "" : ".") + name + ".tmp.";
}

std::expected<void, std::error_code> atomic_write(const fs::path& path, std::string_view bytes,
                                                  Durability durability, mode_t mode) {
    const fs::path dir = directory_of(path);
    fs::path temporary;
    std::expected<void, std::error_code> result;
    {
        Fd file = create_temporary(dir, temporary_prefix(path), mode, temporary);
        if (!file.valid())
            return std::unexpected(last_error());
        result = write_all(file.get(), bytes);
        // Flushed before the rename: otherwise the name can point at a file of zeros after a cut.
        if (result)
            result = flush(file.get());
        if (result && ::rename(temporary.c_str(), path.c_str()) != 0)
            result = std::unexpected(last_error());
    }
    if (!result) {
        ::unlink(temporary.c_str());
        return result;
    }
    if (durability == Durability::kDurable)
        return flush_directory(dir);
    return {};
}

std::expected<void, std::error_code> atomic_link(const fs::path& path, const fs::path& target,
                                                 Durability durability) {
    const fs::path dir = directory_of(path);
    const std::string prefix = temporary_prefix(path);
    fs::path temporary;
    int made = -1;
    for (int attempt = 0; attempt < kTemporaryNames; ++attempt) {
        temporary = temporary_name(dir, prefix, attempt);
        made = ::symlink(target.c_str(), temporary.c_str());
        if (made == 0 || errno != EEXIST)
            break;
    }
    if (made != 0)
        return std::unexpected(last_error());
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::error_code error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    if (durability == Durability::kDurable)
        return flush_directory(dir);
    return {};
}

void remove_stale_temporaries(const fs::path& path) {
    const std::string prefix = temporary_prefix(path);
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory_of(path), error)) {
        const std::string name = entry.path().filename().native();
        if (!name.starts_with(prefix))
            continue;
        // unlink removes a link itself, never what it points to.
        std::error_code ignored;
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored))
            ::unlink(entry.path().c_str());
    }
}

}  // namespace vormel::files
