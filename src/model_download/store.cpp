#include "model_download/store.h"

#include "common/utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "common/files.h"

namespace vormel::model_download::store {

namespace fs = std::filesystem;

namespace {

std::once_flag g_root_once;
// Published once under g_root_once; read without a lock.
std::atomic<const fs::path*> g_root{nullptr};

// An installation record is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kLargestRecord = 1u << 20;

std::optional<std::string> read_whole(const fs::path& path) {
    auto bytes = files::read_file(path, kLargestRecord);
    if (!bytes)
        return std::nullopt;
    return std::move(*bytes);
}

// Regular file (links followed) of exactly `size` bytes.
bool regular_of_size(const fs::path& path, std::uint64_t size) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error || !fs::is_regular_file(status))
        return false;
    const std::uintmax_t length = fs::file_size(path, error);
    return !error && length == size;
}

template <class T>
using Result = std::expected<T, std::string>;

Result<SentinelFile> read_sentinel_file(const strict_json::Value& value) {
    auto f = strict_json::read_record(value, "struct SentinelFile",
                                      {{"role"}, {"path"}, {"size"}, {"sha256"}});
    if (!f)
        return std::unexpected(std::move(f.error()));
    auto role = strict_json::read_string(*(*f)[0]);
    if (!role)
        return std::unexpected(std::move(role.error()));
    auto path = strict_json::read_string(*(*f)[1]);
    if (!path)
        return std::unexpected(std::move(path.error()));
    auto size = strict_json::read_u64(*(*f)[2]);
    if (!size)
        return std::unexpected(std::move(size.error()));
    auto sha256 = strict_json::read_string(*(*f)[3]);
    if (!sha256)
        return std::unexpected(std::move(sha256.error()));
    return SentinelFile{std::move(*role), std::move(*path), *size, std::move(*sha256)};
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

void init(const std::expected<fs::path, std::string>& data_dir) {
    if (!data_dir)
        return;
    std::call_once(g_root_once, [&data_dir] {
        static const fs::path root = *data_dir / "models";
        g_root.store(&root, std::memory_order_release);
        // Opened once per run: what record writes cut before their rename left goes now, off the
        // path of every resolution.
        remove_cut_records(root);
    });
}

void remove_cut_records(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        std::error_code ignored;
        if (fs::is_directory(it->symlink_status(ignored)))
            files::remove_stale_temporaries(it->path() / kRecordName);
    }
}

std::optional<fs::path> models_root() {
    const fs::path* root = g_root.load(std::memory_order_acquire);
    if (root == nullptr)
        return std::nullopt;
    return *root;
}

Sentinel Sentinel::from_entry(const manifest::ModelEntry& entry, std::string completed_at) {
    Sentinel out{.id = entry.id,
                 .version = entry.version,
                 .revision = entry.source.revision,
                 .files = {},
                 .completed_at = std::move(completed_at),
                 .model_type = entry.model_type,
                 .features = entry.features};
    out.files.reserve(entry.files.size());
    for (const manifest::FileEntry& file : entry.files) {
        out.files.push_back(SentinelFile{file.role, file.path, file.size, file.sha256});
    }
    return out;
}

std::expected<std::string, std::string> sentinel_json(const Sentinel& sentinel) {
    using Json = nlohmann::ordered_json;
    Json files = Json::array();
    for (const SentinelFile& file : sentinel.files) {
        files.push_back(Json{{"role", file.role},
                             {"path", file.path},
                             {"size", file.size},
                             {"sha256", file.sha256}});
    }
    const Json record{{"id", sentinel.id},
                      {"version", sentinel.version},
                      {"revision", sentinel.revision},
                      {"files", std::move(files)},
                      {"completedAt", sentinel.completed_at},
                      {"modelType", sentinel.model_type},
                      {"features", Json{{"sampleRate", sentinel.features.sample_rate},
                                        {"featDim", sentinel.features.feat_dim},
                                        {"normalizeType", sentinel.features.normalize_type}}}};
    try {
        return record.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<Sentinel, std::string> read_sentinel(std::string_view bytes) {
    auto document = strict_json::parse(bytes);
    if (!document)
        return std::unexpected(std::move(document.error()));
    auto f = strict_json::read_record(*document, "struct Sentinel",
                                      {{"id"},
                                       {"version"},
                                       {"revision"},
                                       {"files"},
                                       {"completedAt"},
                                       {"modelType"},
                                       {"features"}});
    if (!f)
        return std::unexpected(std::move(f.error()));
    Sentinel out;
    std::string* texts[] = {&out.id, &out.version, &out.revision};
    for (std::size_t i = 0; i < 3; ++i) {
        auto text = strict_json::read_string(*(*f)[i]);
        if (!text)
            return std::unexpected(std::move(text.error()));
        *texts[i] = std::move(*text);
    }
    auto files = strict_json::read_list<SentinelFile>(*(*f)[3], read_sentinel_file);
    if (!files)
        return std::unexpected(std::move(files.error()));
    out.files = std::move(*files);
    auto completed = strict_json::read_string(*(*f)[4]);
    if (!completed)
        return std::unexpected(std::move(completed.error()));
    out.completed_at = std::move(*completed);
    auto model_type = strict_json::read_string(*(*f)[5]);
    if (!model_type)
        return std::unexpected(std::move(model_type.error()));
    out.model_type = std::move(*model_type);
    auto features = manifest::read_features(*(*f)[6]);
    if (!features)
        return std::unexpected(std::move(features.error()));
    out.features = std::move(*features);
    return out;
}

std::expected<void, IoError> write_sentinel(const fs::path& dir, const Sentinel& sentinel) {
    auto text = sentinel_json(sentinel);
    if (!text)
        return std::unexpected(IoError{0, std::move(text.error())});
    // The rename is the commit point of the installation; the record and the folder are flushed,
    // so "installed" is only ever read after the files it names are on the device.
    if (auto written = files::atomic_write(dir / kRecordName, *text, files::Durability::kDurable);
        !written) {
        return std::unexpected(IoError::from_errno(written.error().value()));
    }
    return {};
}

std::optional<ResolvedModel> resolved_model_in(const fs::path& root, std::string_view id) {
    const fs::path dir = root / fs::path(std::string(id));
    const auto bytes = read_whole(dir / kRecordName);
    if (!bytes)
        return std::nullopt;
    const auto record = read_sentinel(*bytes);
    if (!record || record->id != id)
        return std::nullopt;
    ResolvedModel out{.id = record->id,
                      .encoder = {},
                      .decoder = {},
                      .joiner = {},
                      .tokens = {},
                      .model_type = record->model_type,
                      .features = record->features,
                      .installed_at = record->completed_at};
    const std::pair<std::string_view, fs::path*> roles[] = {{"encoder", &out.encoder},
                                                            {"decoder", &out.decoder},
                                                            {"joiner", &out.joiner},
                                                            {"tokens", &out.tokens}};
    for (const auto& [role, target] : roles) {
        const SentinelFile* first = nullptr;
        for (const SentinelFile& file : record->files) {
            if (file.role == role) {
                first = &file;
                break;
            }
        }
        if (first == nullptr)
            return std::nullopt;
        // The record is read back from disk: it may only name files of this folder.
        if (!is_plain_file_name(first->path))
            return std::nullopt;
        fs::path path = dir / first->path;
        if (!regular_of_size(path, first->size) || !files::lies_within(path, dir))
            return std::nullopt;
        *target = std::move(path);
    }
    return out;
}

std::optional<ResolvedModel> first_resolved_in(const fs::path& root) {
    std::error_code error;
    fs::directory_iterator it(root, error);
    if (error)
        return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return std::nullopt;
        const fs::file_status own = it->symlink_status(error);
        if (error) {
            error.clear();
            continue;
        }
        if (!fs::is_directory(own))
            continue;
        const std::string name = it->path().filename().string();
        if (!is_valid_utf8(name))
            continue;
        if (auto model = resolved_model_in(root, name))
            return model;
    }
    return std::nullopt;
}

std::uint64_t resolved_total_size(const ResolvedModel& model) {
    std::uint64_t total = 0;
    for (const fs::path* path : {&model.encoder, &model.decoder, &model.joiner, &model.tokens}) {
        std::error_code error;
        const std::uintmax_t length = fs::file_size(*path, error);
        if (!error)
            total += length;
    }
    return total;
}

}  // namespace vormel::model_download::store
