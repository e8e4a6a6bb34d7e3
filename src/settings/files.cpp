#include "settings/files.h"

#include "common/utf8.h"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vormel::settings {
namespace {

class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::error_code last_error() {
    return {errno, std::system_category()};
}

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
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
int flush(int fd) {
    int result;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

std::filesystem::path directory_of(const std::filesystem::path& path) {
    std::filesystem::path dir = path.parent_path();
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// The temporary files of `path` start with this.
std::string temporary_prefix(const std::filesystem::path& path) {
    std::string name = path.filename().native();
    if (name.empty() || !is_valid_utf8(name))
        name = "settings.json";
    return fmt::format(".{}.tmp.", name);
}

// A new file of our own: whatever already has the name, a planted link included, is left alone
// and another name is tried.
int create_temporary(const std::filesystem::path& dir, const std::string& prefix,
                     std::filesystem::path& temporary) {
    constexpr int kNames = 100;
    for (int attempt = 0; attempt < kNames; ++attempt) {
        temporary = dir / (attempt == 0 ? fmt::format("{}{}", prefix, ::getpid())
                                        : fmt::format("{}{}.{}", prefix, ::getpid(), attempt));
        const int fd =
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::string_view bytes) {
    const std::filesystem::path dir = directory_of(path);
    std::filesystem::path temporary;

    std::expected<void, std::error_code> result;
    {
        Descriptor file(create_temporary(dir, temporary_prefix(path), temporary));
        if (!file.valid())
            return std::unexpected(last_error());
        result = write_all(file.get(), bytes);
        if (result && flush(file.get()) != 0)
            result = std::unexpected(last_error());
        // The rename is the commit point; the directory flush below makes it durable.
        if (result && ::rename(temporary.c_str(), path.c_str()) != 0) {
            result = std::unexpected(last_error());
        }
        if (result) {
            Descriptor directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (directory.valid())
                flush(directory.get());
            return {};
        }
    }
    ::unlink(temporary.c_str());
    return result;
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const std::string prefix = temporary_prefix(path);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory_of(path), error)) {
        const std::string name = entry.path().filename().native();
        if (!name.starts_with(prefix))
            continue;
        // unlink removes a link itself, never what it points to.
        std::error_code ignored;
        if (!entry.is_directory(ignored) || entry.is_symlink(ignored))
            ::unlink(entry.path().c_str());
    }
}

void move_aside(const std::filesystem::path& path, std::string_view suffix) {
    std::string target = path.native();
    target.append(suffix);
    std::rename(path.c_str(), target.c_str());
}

}  // namespace vormel::settings
