// The model store: the models root, the installation record and the one decision whether a model
// is installed (resolved_model_in yields a value).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model_download/io_error.h"
#include "model_download/manifest.h"
#include "model_download/resolved_model.h"

namespace vormel::model_download::store {

// Sets the models root to `data_dir`/models once; an error or a later call changes nothing.
// Creates no directory; the first setting clears the root's cut records (remove_cut_records).
void init(const std::expected<std::filesystem::path, std::string>& data_dir);

// Removes the temporaries that record writes cut before their rename left in the model folders
// under `root`. A folder that is a link is not entered; a temporary that is a link is removed
// itself.
void remove_cut_records(const std::filesystem::path& root);

// The models root, or nothing when init never succeeded. Lock-free after start-up.
std::optional<std::filesystem::path> models_root();

inline constexpr std::string_view kRecordName = ".manifest.json";

// One file of the installation record: the manifest's file entry without its URL.
struct SentinelFile {
    std::string role;
    std::string path;
    std::uint64_t size = 0;
    std::string sha256;
    bool operator==(const SentinelFile&) const = default;
};

// The installation record `.manifest.json` that a download writes last into the model's own
// folder: what is on this computer, not the remote manifest (manifest::) it was copied from.
struct Sentinel {
    std::string id;
    std::string version;
    std::string revision;
    std::vector<SentinelFile> files;
    std::string completed_at;
    std::string model_type;
    Features features;
    bool operator==(const Sentinel&) const = default;

    static Sentinel from_entry(const manifest::ModelEntry& entry, std::string completed_at);
};

// Pretty JSON, two-space indent, keys in field order, no final line break. Fails only on text
// that is not UTF-8.
std::expected<std::string, std::string> sentinel_json(const Sentinel& sentinel);
// Lenient about layout, strict about keys (all required, none twice); arrays of values accepted.
std::expected<Sentinel, std::string> read_sentinel(std::string_view bytes);

// Writes a new `.manifest.json.tmp.{pid}` in `dir` (another name when that one is in the way;
// links are never followed), flushes it and renames it over `.manifest.json`, then flushes `dir`:
// a reader sees the old record, the new one or none, never part of one, and a returned write
// stays after a power cut. A failed write removes its temporary.
std::expected<void, IoError> write_sentinel(const std::filesystem::path& dir,
                                            const Sentinel& sentinel);

// A file name of a model folder's own: not empty, not "." or "..", no '/' and no NUL.
bool is_plain_file_name(std::string_view name);

// The model `id` under `root` when its record names it and the four role files exist as regular
// files of the recorded sizes, each a plain name of the model folder and, links followed, still
// inside it; digests are not checked. Only reads.
std::optional<ResolvedModel> resolved_model_in(const std::filesystem::path& root,
                                               std::string_view id);

// The first directory under `root`, in listing order, that resolves; links are skipped.
std::optional<ResolvedModel> first_resolved_in(const std::filesystem::path& root);

// Current on-disk size of the four role files; a file that cannot be examined counts 0.
std::uint64_t resolved_total_size(const ResolvedModel& model);

}  // namespace vormel::model_download::store
