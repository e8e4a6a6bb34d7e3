// The model manager's commands: download_model, cancel_model_download and model_status.
// download_model and model_status block; run them on a worker thread of the async runtime.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model_download/download.h"
#include "model_download/error.h"
#include "model_download/manifest.h"
#include "model_download/resolved_model.h"
#include "platform/http/http.h"

namespace vormel::model_download {

inline constexpr std::string_view kStateEvent = "model-download://state";
inline constexpr std::string_view kProgressEvent = "model-download://progress";
inline constexpr std::string_view kErrorEvent = "model-download://error";

// Sends an event to every window. Payload keys are in the order the web UI expects, so pass
// the payload on as payload.dump() or as ordered_json; nlohmann::json would sort the keys.
using Emit = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

using ClientFactory =
    std::function<std::expected<std::unique_ptr<platform::http::Client>, DownloadError>()>;

// Where the manifest comes from and the limits of every request. Tests point it at 127.0.0.1
// and make the limits short.
struct Connection {
    std::string manifest_url = default_manifest_url();
    std::string ca_file;                 // empty: the system's authorities
    platform::http::Limits limits = {};  // the program's
    ClientFactory make_client;           // empty: http_client(ca_file, limits)
};

// The build's digests (VORMEL_PINNED_SHA256_*) for kDefaultModelId.
const download::PinnedDigests& builtin_pinned_digests();

struct DownloadOptions {
    Connection connection;
    download::PinnedDigests pinned = builtin_pinned_digests();
    std::function<void(std::chrono::milliseconds)> pause;  // empty: sleep, cut short by a cancel
    std::function<std::chrono::steady_clock::time_point()> now;  // empty: steady_clock
    // How long one file may go without a byte, retries included (download::kRetryWindow).
    std::chrono::milliseconds retry_window = download::kRetryWindow;
};

// Installs the manifest's first model under `models_root` (nothing: the root is unset) and
// reports through `emit`. The default model, once installed and whole, is found on disk before
// any request is made. Success when the model is installed, newly or already; the error is
// "already-in-progress" while another download runs (no event), otherwise the failure's
// display form after its error and state events.
std::expected<void, std::string> download_model(
    const std::optional<std::filesystem::path>& models_root, const Emit& emit,
    const DownloadOptions& options = {});

// Asks the running download to stop with "cancelled" within about 50 ms in every phase: the
// manifest, each file (also while its connection stalls or between its attempts), the checksum
// and the installation. Does not wait. The next download clears the request at its start.
void cancel_model_download() noexcept;

// The cancel request flag itself (release store true = cancel_model_download).
std::atomic<bool>& cancel_flag() noexcept;

// The reply of model_status; as JSON {"state","id","bytesPresent","totalSize"} in that order.
struct ModelStatus {
    std::string state;  // "present" or "absent"
    std::string id;
    std::optional<std::uint64_t> bytes_present;
    std::uint64_t total_size = 0;
    bool operator==(const ModelStatus&) const = default;
    nlohmann::ordered_json to_json() const;
};

// "present" from the disk alone when a model resolves under the root; otherwise "absent" with
// the manifest's first model and the bytes already on disk for it. Changes nothing on disk;
// a silent manifest server ends it within the connection's limits.
std::expected<ModelStatus, std::string> model_status(
    const std::optional<std::filesystem::path>& models_root, const Connection& connection = {});

// Bytes already on disk for `entry` in `dir`: complete files at their size, else the length
// of their partial files, else 0.
std::uint64_t part_bytes_present(const std::filesystem::path& dir,
                                 const manifest::ModelEntry& entry);

// Seconds since the Unix epoch in decimal; "" for a time before 1970.
std::string now_unix_string(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Event helpers; a failing emit is ignored.
void emit_state(const Emit& emit, std::string_view phase,
                std::optional<std::string_view> message = std::nullopt);
void emit_error(const Emit& emit, const DownloadError& error);

}  // namespace vormel::model_download
