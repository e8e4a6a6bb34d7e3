#include "model_download/model_download.h"

#include <sys/stat.h>
#include <unistd.h>

#include <exception>

#include "model_download/store.h"

namespace vormel::model_download {

namespace fs = std::filesystem;
using download::DownloadError;
using Json = nlohmann::ordered_json;

namespace {

// Single flight: true while a download runs.
std::atomic<bool> g_downloading{false};
std::atomic<bool> g_cancel{false};

constexpr auto kThrottle = std::chrono::milliseconds(250);

void emit_quietly(const Emit& emit, std::string_view event, const Json& payload) {
    if (!emit)
        return;
    try {
        emit(event, payload);
    } catch (...) {
        // A window that cannot be told does not stop the download.
    }
}

// Refused before any path is formed from the entry.
std::optional<DownloadError> unsafe_entry(const manifest::ModelEntry& entry) {
    const std::string& id = entry.id;
    if (id.empty() || id == "." || id == ".." ||
        id.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos) {
        return DownloadError::manifest(Json(id).dump() + " is not a safe model id");
    }
    // The installation record names files of the model folder only; so does the manifest.
    for (const manifest::FileEntry& file : entry.files) {
        if (!store::is_plain_file_name(file.path)) {
            return DownloadError::manifest(Json(file.path).dump() + " is not a safe file path");
        }
    }
    return std::nullopt;
}

// Every file comes over https, as the manifest does: a plain URL would let anyone on the way
// change the model before its digest is checked, or watch what is fetched. User info would be
// sent as credentials, or hide the host really asked.
std::optional<DownloadError> refused_file_url(const manifest::ModelEntry& entry) {
    for (const manifest::FileEntry& file : entry.files) {
        const std::string named = platform::http::without_user_info(file.url);
        if (!platform::http::is_https_url(file.url))
            return DownloadError::manifest("the file URL " + named + " is not https");
        if (platform::http::refusal_of(file.url))
            return DownloadError::manifest("the file URL " + named + " carries user info");
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<platform::http::Client>, DownloadError> client_for(
    const Connection& connection) {
    return connection.make_client ? connection.make_client()
                                  : http_client(connection.ca_file, connection.limits);
}

bool cancel_requested() {
    return g_cancel.load(std::memory_order_acquire);
}

struct Progress {
    std::chrono::steady_clock::time_point last_emit;
    std::uint64_t base = 0;
    std::uint64_t total_bytes = 0;
    std::uint64_t file_count = 0;
    std::uint64_t index = 0;
};

void emit_progress(const Emit& emit, const Progress& progress, std::uint64_t bytes,
                   const std::string& role) {
    emit_quietly(emit, kProgressEvent,
                 Json{{"bytesDownloaded", bytes},
                      {"totalBytes", progress.total_bytes},
                      {"currentFileRole", role},
                      {"currentFileIndex", progress.index},
                      {"fileCount", progress.file_count}});
}

// Every file of the entry into `dir`, in order, with the progress events.
std::expected<void, DownloadError> fetch_files(const manifest::ModelEntry& entry,
                                               const fs::path& dir, const Emit& emit,
                                               const DownloadOptions& options,
                                               platform::http::Client& client) {
    auto now = options.now ? options.now : [] { return std::chrono::steady_clock::now(); };
    Progress progress;
    const auto start = now();
    progress.last_emit = start.time_since_epoch() >= kThrottle ? start - kThrottle : start;
    progress.total_bytes = entry.total_size;
    progress.file_count = entry.files.size();

    auto pause = options.pause ? options.pause : [](std::chrono::milliseconds wait) {
        download::pause_unless_cancelled(wait, g_cancel);
    };
    for (std::size_t i = 0; i < entry.files.size(); ++i) {
        const manifest::FileEntry& file = entry.files[i];
        // Files already complete need no request, so only this check stops a download there.
        if (cancel_requested())
            return std::unexpected(DownloadError::cancelled());
        progress.index = i;
        emit_state(emit, "downloading");
        auto report = [&](std::uint64_t bytes) {
            if (bytes >= file.size) {
                emit_state(emit, "verifying", file.role);
                return;
            }
            const auto at = now();
            if (at - progress.last_emit < kThrottle)
                return;
            progress.last_emit = at;
            emit_progress(emit, progress, progress.base + bytes, file.role);
        };
        const download::FileContext context{
            .client = client,
            .cancel = g_cancel,
            .pinned = download::pinned_sha256(options.pinned, entry.id, file.role),
            .report = report,
            .pause = pause,
            .retry_window = options.retry_window,
            // The page shows the step's connecting state again rather than figures that stand
            // still while the file is asked for anew.
            .retrying = [&emit](const DownloadError& failure) {
                emit_state(emit, "connecting", "retrying: " + failure.detail());
            }};
        if (auto done = download::download_file(file, dir, context); !done) {
            return std::unexpected(std::move(done.error()));
        }
        progress.base += file.size;
        emit_progress(emit, progress, progress.base, file.role);
    }
    return {};
}

std::expected<void, DownloadError> run_download(const std::optional<fs::path>& models_root,
                                                const Emit& emit, const DownloadOptions& options) {
    // A model installed and verified already (copied in by hand, or finished earlier) needs no
    // network: offline, asking the manifest first would only fail.
    if (models_root && store::resolved_model_in(*models_root, kDefaultModelId)) {
        emit_state(emit, "done", "Model already present");
        return {};
    }
    const Connection& connection = options.connection;
    auto client = client_for(connection);
    if (!client)
        return std::unexpected(std::move(client.error()));
    auto fetched = fetch_manifest(**client, connection.manifest_url, &g_cancel);
    if (!fetched)
        return std::unexpected(std::move(fetched.error()));
    if (fetched->models.empty()) {
        return std::unexpected(DownloadError::manifest("manifest contains no models"));
    }
    const manifest::ModelEntry entry = fetched->models.front();
    if (auto unsafe = unsafe_entry(entry))
        return std::unexpected(std::move(*unsafe));
    if (auto refused = refused_file_url(entry))
        return std::unexpected(std::move(*refused));
    if (!models_root)
        return std::unexpected(DownloadError::io("models root not initialized"));
    if (store::resolved_model_in(*models_root, entry.id)) {
        emit_state(emit, "done", "Model already present");
        return {};
    }
    const fs::path dir = *models_root / entry.id;
    std::error_code made;
    const bool existed = fs::exists(fs::symlink_status(dir, made));
    fs::create_directories(dir, made);
    if (made)
        return std::unexpected(DownloadError::io(IoError::from_errno(made.value()).display()));
    auto files = fetch_files(entry, dir, emit, options, **client);
    // A folder this download made and left empty is no start of a model; one with partial files
    // in it is, and stays for the next download.
    if (!files && !existed)
        ::rmdir(dir.c_str());
    if (!files)
        return files;

    // The record makes the model installed: a cancel that came before it is still obeyed.
    if (cancel_requested())
        return std::unexpected(DownloadError::cancelled());
    const store::Sentinel record = store::Sentinel::from_entry(entry, now_unix_string());
    if (auto written = store::write_sentinel(dir, record); !written) {
        return std::unexpected(DownloadError::io(written.error().display()));
    }
    emit_state(emit, "done");
    return {};
}

}  // namespace

const download::PinnedDigests& builtin_pinned_digests() {
    static const download::PinnedDigests table{
        .model_id = std::string(kDefaultModelId),
        .encoder = VORMEL_PINNED_SHA256_ENCODER,
        .decoder = VORMEL_PINNED_SHA256_DECODER,
        .joiner = VORMEL_PINNED_SHA256_JOINER,
        .tokens = VORMEL_PINNED_SHA256_TOKENS,
    };
    return table;
}

void emit_state(const Emit& emit, std::string_view phase, std::optional<std::string_view> message) {
    Json payload{{"phase", phase}};
    if (message)
        payload["message"] = *message;
    emit_quietly(emit, kStateEvent, payload);
}

void emit_error(const Emit& emit, const DownloadError& error) {
    Json payload{{"kind", error.kind_name()}};
    if (auto role = error.file_role())
        payload["fileRole"] = *role;
    payload["detail"] = error.detail();
    emit_quietly(emit, kErrorEvent, payload);
}

std::expected<void, std::string> download_model(const std::optional<fs::path>& models_root,
                                                const Emit& emit, const DownloadOptions& options) {
    bool idle = false;
    if (!g_downloading.compare_exchange_strong(idle, true)) {
        return std::unexpected(std::string("already-in-progress"));
    }
    g_cancel.store(false, std::memory_order_release);
    std::expected<void, DownloadError> result;
    try {
        emit_state(emit, "connecting");
        result = run_download(models_root, emit, options);
    } catch (const std::exception& error) {
        result = std::unexpected(DownloadError::io(error.what()));
    }
    // Released before the closing events, so a client that retries on them is not refused.
    g_downloading.store(false, std::memory_order_release);
    if (result)
        return {};
    const DownloadError& error = result.error();
    emit_error(emit, error);
    emit_state(emit, error.kind() == DownloadError::Kind::kCancelled ? "cancelled" : "error",
               error.detail());
    return std::unexpected(error.display());
}

void cancel_model_download() noexcept {
    g_cancel.store(true, std::memory_order_release);
}

std::atomic<bool>& cancel_flag() noexcept {
    return g_cancel;
}

Json ModelStatus::to_json() const {
    return Json{{"state", state},
                {"id", id},
                {"bytesPresent", bytes_present ? Json(*bytes_present) : Json(nullptr)},
                {"totalSize", total_size}};
}

std::expected<ModelStatus, std::string> model_status(const std::optional<fs::path>& models_root,
                                                     const Connection& connection) {
    if (models_root) {
        if (auto model = store::first_resolved_in(*models_root)) {
            const std::uint64_t size = store::resolved_total_size(*model);
            return ModelStatus{"present", model->id, size, size};
        }
    }
    auto client = client_for(connection);
    if (!client)
        return std::unexpected(client.error().display());
    auto fetched = fetch_manifest(**client, connection.manifest_url);
    if (!fetched)
        return std::unexpected(fetched.error().display());
    if (fetched->models.empty())
        return std::unexpected(std::string("manifest contains no models"));
    const manifest::ModelEntry& entry = fetched->models.front();
    // Paths are only formed from an entry that stays inside its model directory.
    const bool safe = !unsafe_entry(entry);
    const std::uint64_t present =
        models_root && safe ? part_bytes_present(*models_root / entry.id, entry) : 0;
    return ModelStatus{"absent", entry.id, present, entry.total_size};
}

std::uint64_t part_bytes_present(const fs::path& dir, const manifest::ModelEntry& entry) {
    std::uint64_t total = 0;
    for (const manifest::FileEntry& file : entry.files) {
        struct stat info {};
        const fs::path final_path = dir / file.path;
        if (::stat(final_path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) == file.size) {
            total += file.size;
            continue;
        }
        const fs::path partial = dir / (file.path + ".part");
        if (::stat(partial.c_str(), &info) == 0)
            total += static_cast<std::uint64_t>(info.st_size);
    }
    return total;
}

std::string now_unix_string(std::chrono::system_clock::time_point now) {
    const auto since = now.time_since_epoch();
    if (since < std::chrono::system_clock::duration::zero())
        return "";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace vormel::model_download
