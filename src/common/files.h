// Files that hold their bytes whole: an owning descriptor, one read, one atomic replace.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

namespace vormel::files {

// Owns one open descriptor and closes it on every path out.
class Fd {
  public:
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }

    int get() const noexcept { return fd_; }
    bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) noexcept;

  private:
    int fd_;
};

// What a returned replace promises after a power cut.
enum class Durability {
    // The file holds its old or its new bytes, never a mixture or zeros; the change itself may
    // still be lost.
    kConsistent,
    // As kConsistent, and the new bytes stay: the folder holding the name is flushed too.
    kDurable,
};

std::error_code last_error() noexcept;

// Writes all of `bytes`, retrying short writes and interrupts.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes);

// Flushes data and metadata of `fd` to the device.
std::expected<void, std::error_code> flush(int fd);

// Flushes the folder `dir`, so the names created, renamed or removed in it stay.
std::expected<void, std::error_code> flush_directory(const std::filesystem::path& dir);

// Whether a link at the name is followed or refused (ELOOP).
enum class Links { kFollow, kRefuse };

// The whole content of the regular file at `path`. Anything else at the name is refused before it
// is opened, so a fifo or a device is never read: a folder with EISDIR, the rest with EINVAL; a
// file that passes `limit` bytes is refused with EFBIG.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      std::size_t limit,
                                                      Links links = Links::kFollow);

// Whether `path` is `dir` or lies below it, both taken with their links followed (a part that does
// not exist yet is taken as written); false when either cannot be resolved.
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// Takes the exclusive lock of the regular file at `path` without waiting, creating the file
// (mode 0600) when it is missing; a link at the name is refused (ELOOP), never followed, and
// anything but a regular file too (EINVAL). The lock lasts while the returned descriptor is open
// in this process (it is not inherited by programs it runs) and ends with the process however
// it ends, so a file left behind by a crash never holds it. Error EWOULDBLOCK: it is held.
std::expected<Fd, std::error_code> lock_file(const std::filesystem::path& path);

// Creates `dir` and its missing parents; each folder created is flushed into its parent, so a
// returned call keeps them after a power cut.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& dir);

// The start of every temporary name the replace of `path` uses: ".{name}.tmp." (a name that
// is hidden already keeps its one dot: ".{hidden}.tmp.").
std::string temporary_prefix(const std::filesystem::path& path);

// Replaces `path` with `bytes` so that a crash at any moment leaves its old or its new bytes.
// The bytes go to a new file ".{name}.tmp.{pid}" (temporary_prefix) beside `path` (another name
// when that one is in the way; links are never followed), are flushed, and the file is renamed onto
// `path`; with kDurable the folder is flushed after. On failure `path` is untouched and the
// temporary file is removed.
std::expected<void, std::error_code> atomic_write(const std::filesystem::path& path,
                                                  std::string_view bytes, Durability durability,
                                                  mode_t mode = 0666);

// Replaces `path` with a symbolic link to `target` the same way: the link is made at a temporary
// name beside `path` and renamed onto it, so the name holds the old entry or the new link; with
// kDurable the folder is flushed after. On failure `path` is untouched and no temporary stays.
std::expected<void, std::error_code> atomic_link(const std::filesystem::path& path,
                                                 const std::filesystem::path& target,
                                                 Durability durability);

// Removes what writers killed before their rename left beside `path`; a link is removed itself.
void remove_stale_temporaries(const std::filesystem::path& path);

}  // namespace vormel::files
