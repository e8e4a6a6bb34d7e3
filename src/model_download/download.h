// One model file: fetched into its partial file with resume and retries, verified, moved into
// place. Used by download_model; exposed for its tests and benchmarks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model_download/error.h"
#include "model_download/io_error.h"
#include "model_download/manifest.h"
#include "platform/http/http.h"

namespace vormel::model_download::download {

inline constexpr int kAttemptsPerFile = 5;
// How long a file may go without a byte, its retries and their pauses included, before the
// download gives up: about what a person watches a download that does not move before deciding
// it is broken, and enough to ride out a dropped link or a restarting server.
inline constexpr std::chrono::milliseconds kRetryWindow{60'000};
inline constexpr std::size_t kHashBlockSize = 65536;

// Built-in digests for the roles "encoder", "decoder", "joiner", "tokens" of one model id;
// an empty text means none for that role.
struct PinnedDigests {
    std::string model_id = {};
    std::string encoder = {};
    std::string decoder = {};
    std::string joiner = {};
    std::string tokens = {};
};

// The digest for exactly this id and role, if the table has one.
std::optional<std::string> pinned_sha256(const PinnedDigests& table, std::string_view id,
                                         std::string_view role);

// Lower-case hexadecimal SHA-256 of the file, read in 64 KiB blocks through one buffer.
std::expected<std::string, IoError> sha256_file(const std::filesystem::path& path);

// As sha256_file, but gives up with nullopt once `cancel` is set, looked at between blocks.
std::expected<std::optional<std::string>, IoError> sha256_file_unless_cancelled(
    const std::filesystem::path& path, const std::atomic<bool>& cancel);

// Sleeps for `wait`, or less: it ends within about 10 ms of `cancel` being set.
void pause_unless_cancelled(std::chrono::milliseconds wait, const std::atomic<bool>& cancel);

// ENOSPC becomes "diskFull", every other error "io"; the detail is the error's display text.
DownloadError map_io(const IoError& error);

// Same length and the same characters when ASCII letters are compared without regard to case.
bool same_digest(std::string_view a, std::string_view b);

// What one file's transfer needs from the running download.
struct FileContext {
    platform::http::Client& client;
    const std::atomic<bool>& cancel;
    std::optional<std::string> pinned;
    // Bytes of this file now present (report_progress).
    std::function<void(std::uint64_t bytes)> report;
    // The pause between attempts.
    std::function<void(std::chrono::milliseconds)> pause;
    // No attempt starts, and none goes on, once this long has passed without a byte of the file.
    std::chrono::milliseconds retry_window = kRetryWindow;
    // Told why, before the pause that precedes another attempt.
    std::function<void(const DownloadError& failure)> retrying = {};
};

// Final file `dir`/path, partial file `dir`/path + ".part". A complete final file of the right
// size is kept as it is (not hashed). Partial files survive every failure but a wrong size or
// digest, which delete them. A cancel request is seen while connecting, while the body is awaited
// or arrives, and while the file is hashed; a hashed file is not moved into place after one.
// A network failure is tried again (kAttemptsPerFile in all) within the retry window, unless the
// URL was refused: asking again cannot change that.
std::expected<void, DownloadError> download_file(const manifest::FileEntry& file,
                                                 const std::filesystem::path& dir,
                                                 const FileContext& context);

}  // namespace vormel::model_download::download
