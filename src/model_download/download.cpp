#include "model_download/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "common/files.h"
#include "platform/sha256/sha256.h"

namespace vormel::model_download::download {

namespace fs = std::filesystem;

namespace {

using files::Fd;

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the file at `path` itself (a link is not followed), or the errno of the failed stat.
std::expected<std::uint64_t, int> length_of(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::unexpected(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

// Length of the partial file, none when there is none. A link in its place was not made by a
// download: it is removed, so nothing is ever written through it.
std::expected<std::uint64_t, int> partial_length(const fs::path& partial) {
    struct stat info {};
    if (::lstat(partial.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        if (::unlink(partial.c_str()) != 0)
            return std::unexpected(errno);
        return std::unexpected(ENOENT);
    }
    return length_of(partial);
}

// A link is not followed: one planted at a final name is no file of the model.
bool regular_of_size(const fs::path& path, std::uint64_t size) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           static_cast<std::uint64_t>(info.st_size) == size;
}

fs::path partial_path(const fs::path& dir, const manifest::FileEntry& file) {
    return dir / (file.path + ".part");
}

using Clock = std::chrono::steady_clock;

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// What the attempts at one file share.
struct Attempts {
    Clock::time_point last_byte = Clock::now();
    bool refused = false;  // the URL, or a redirect's, is one the client never fetches
};

// One GET from `offset`: 206 appends to the partial file, 200 starts it again.
std::expected<void, DownloadError> try_download_once(const manifest::FileEntry& file,
                                                     const fs::path& partial, std::uint64_t offset,
                                                     const FileContext& context,
                                                     Attempts& attempts) {
    // The whole file may come again (a 200 reply to the Range), so its whole size sets the
    // deadline; a 206 reply's smaller length narrows it.
    platform::http::GetRequest request{.url = file.url, .expected_bytes = file.size};
    if (offset > 0)
        request.range = "bytes=" + std::to_string(offset) + "-";
    Fd out;
    std::optional<DownloadError> failure;
    auto cancel_requested = [&] {
        if (!context.cancel.load(std::memory_order_acquire))
            return false;
        if (!failure)
            failure = DownloadError::cancelled();
        return true;
    };

    platform::http::ResponseHandler handler;
    handler.on_head = [&](int status) {
        int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        if (status == 206) {
            flags |= O_APPEND;
        } else if (status == 200) {
            flags |= O_TRUNC;
            offset = 0;
        } else {
            failure = DownloadError::network("unexpected status " + std::to_string(status));
            return false;
        }
        out.reset(::open(partial.c_str(), flags, 0666));
        if (out.get() < 0) {
            failure = map_io(IoError::from_errno(errno));
            return false;
        }
        context.report(offset);
        return !cancel_requested();
    };
    handler.on_body = [&](std::string_view piece) {
        if (auto written = files::write_all(out.get(), piece); !written) {
            failure = map_io(IoError::from_errno(written.error().value()));
            return false;
        }
        offset += piece.size();
        attempts.last_byte = Clock::now();
        context.report(offset);
        return !cancel_requested();
    };
    // Also asked while no byte arrives, so a stalled connection cannot hold off a cancel, nor
    // outlast the retry window.
    handler.should_stop = [&] {
        if (cancel_requested())
            return true;
        if (Clock::now() - attempts.last_byte < context.retry_window)
            return false;
        failure = DownloadError::network("no data from the server for " +
                                         duration_text(context.retry_window));
        return true;
    };
    handler.on_refused = [&attempts] { attempts.refused = true; };

    auto outcome = context.client.get(request, handler);
    out.reset();
    if (failure)
        return std::unexpected(std::move(*failure));
    if (!outcome)
        return std::unexpected(DownloadError::network(std::move(outcome.error())));
    if (*outcome != platform::http::Outcome::kComplete) {
        return std::unexpected(DownloadError::network("transfer ended early"));
    }
    return {};
}

std::expected<void, DownloadError> verify(const manifest::FileEntry& file, const fs::path& partial,
                                          const fs::path& final_path, const FileContext& context) {
    auto length = length_of(partial);
    if (!length)
        return std::unexpected(map_io(IoError::from_errno(length.error())));
    if (*length != file.size) {
        std::remove(partial.c_str());
        return std::unexpected(DownloadError::size(file.role));
    }
    if (context.pinned && !same_digest(file.sha256, *context.pinned)) {
        std::remove(partial.c_str());
        return std::unexpected(DownloadError::sha256(file.role));
    }
    auto digest = sha256_file_unless_cancelled(partial, context.cancel);
    if (!digest)
        return std::unexpected(map_io(digest.error()));
    // The partial file stays: the next download hashes it again without fetching it.
    if (!*digest || context.cancel.load(std::memory_order_acquire))
        return std::unexpected(DownloadError::cancelled());
    if (!same_digest(**digest, file.sha256)) {
        std::remove(partial.c_str());
        return std::unexpected(DownloadError::sha256(file.role));
    }
    // Flushed before the rename: a file of the right size under its final name is taken as
    // whole by the next download, so after a power cut it must not hold zeros.
    {
        Fd data(::open(partial.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!data.valid())
            return std::unexpected(map_io(IoError::from_errno(errno)));
        if (auto flushed = files::flush(data.get()); !flushed)
            return std::unexpected(map_io(IoError::from_errno(flushed.error().value())));
    }
    if (std::rename(partial.c_str(), final_path.c_str()) != 0) {
        return std::unexpected(map_io(IoError::from_errno(errno)));
    }
    if (auto flushed = files::flush_directory(final_path.parent_path()); !flushed)
        return std::unexpected(map_io(IoError::from_errno(flushed.error().value())));
    return {};
}

}  // namespace

std::optional<std::string> pinned_sha256(const PinnedDigests& table, std::string_view id,
                                         std::string_view role) {
    if (id != table.model_id)
        return std::nullopt;
    const std::string* digest = nullptr;
    if (role == "encoder")
        digest = &table.encoder;
    if (role == "decoder")
        digest = &table.decoder;
    if (role == "joiner")
        digest = &table.joiner;
    if (role == "tokens")
        digest = &table.tokens;
    if (digest == nullptr || digest->empty())
        return std::nullopt;
    return *digest;
}

std::expected<std::string, IoError> sha256_file(const fs::path& path) {
    static const std::atomic<bool> never{false};
    auto digest = sha256_file_unless_cancelled(path, never);
    if (!digest)
        return std::unexpected(digest.error());
    return std::move(**digest);
}

std::expected<std::optional<std::string>, IoError> sha256_file_unless_cancelled(
    const fs::path& path, const std::atomic<bool>& cancel) {
    Fd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.get() < 0)
        return std::unexpected(IoError::from_errno(errno));
    std::vector<char> buffer(kHashBlockSize);
    platform::sha256::Hasher hasher;
    for (;;) {
        if (cancel.load(std::memory_order_acquire))
            return std::nullopt;
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0)
            return std::unexpected(IoError::from_errno(errno));
        if (got == 0)
            break;
        hasher.update(buffer.data(), static_cast<std::size_t>(got));
    }
    return hasher.finish_hex();
}

void pause_unless_cancelled(std::chrono::milliseconds wait, const std::atomic<bool>& cancel) {
    constexpr auto kLook = std::chrono::milliseconds(10);
    const auto until = std::chrono::steady_clock::now() + wait;
    while (!cancel.load(std::memory_order_acquire)) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, kLook));
    }
}

DownloadError map_io(const IoError& error) {
    if (error.os_code == ENOSPC)
        return DownloadError::disk_full(error.display());
    return DownloadError::io(error.display());
}

bool same_digest(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

std::expected<void, DownloadError> download_file(const manifest::FileEntry& file,
                                                 const fs::path& dir, const FileContext& context) {
    const fs::path final_path = dir / file.path;
    const fs::path partial = partial_path(dir, file);
    if (regular_of_size(final_path, file.size)) {
        context.report(file.size);
        return {};
    }
    Attempts attempts;
    for (int attempt = 1;; ++attempt) {
        if (context.cancel.load(std::memory_order_acquire)) {
            return std::unexpected(DownloadError::cancelled());
        }
        auto present = partial_length(partial);
        if (!present && present.error() != ENOENT)
            return std::unexpected(map_io(IoError::from_errno(present.error())));
        if (!present && file.size == 0) {
            // An empty file needs no request; it is created empty and verified like any other.
            Fd created(::open(partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (created.get() < 0)
                return std::unexpected(map_io(IoError::from_errno(errno)));
            present = 0;
        }
        if (present && *present >= file.size) {
            context.report(file.size);
            break;
        }
        auto once = try_download_once(file, partial, present.value_or(0), context, attempts);
        if (once)
            break;
        if (once.error().kind() != DownloadError::Kind::kNetwork || attempt == kAttemptsPerFile ||
            attempts.refused) {
            return std::unexpected(std::move(once.error()));
        }
        const std::chrono::milliseconds wait(250LL << (attempt - 1));
        if (Clock::now() + wait - attempts.last_byte >= context.retry_window)
            return std::unexpected(std::move(once.error()));
        if (context.retrying)
            context.retrying(once.error());
        context.pause(wait);
    }
    return verify(file, partial, final_path, context);
}

}  // namespace vormel::model_download::download
