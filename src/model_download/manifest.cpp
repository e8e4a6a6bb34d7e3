#include "model_download/manifest.h"

#include <fmt/format.h>

#include "model_download/build_settings.h"

namespace vormel::model_download {

namespace manifest {

namespace {

using strict_json::Value;

template <class T>
using Result = std::expected<T, std::string>;

// Stops the enclosing reader with the error of `expr`, else binds its value.
#define VORMEL_TRY(target, expr)                                    \
    auto target##_result = (expr);                                  \
    if (!target##_result)                                           \
        return std::unexpected(std::move(target##_result.error())); \
    auto target = std::move(*target##_result)

Result<Source> read_source(const Value& value) {
    VORMEL_TRY(f, strict_json::read_record(value, "struct Source",
                                           {{"provider"}, {"repo"}, {"revision"}}));
    VORMEL_TRY(provider, strict_json::read_string(*f[0]));
    VORMEL_TRY(repo, strict_json::read_string(*f[1]));
    VORMEL_TRY(revision, strict_json::read_string(*f[2]));
    return Source{std::move(provider), std::move(repo), std::move(revision)};
}

Result<FileEntry> read_file_entry(const Value& value) {
    VORMEL_TRY(f, strict_json::read_record(value, "struct FileEntry",
                                           {{"role"}, {"path"}, {"url"}, {"sha256"}, {"size"}}));
    VORMEL_TRY(role, strict_json::read_string(*f[0]));
    VORMEL_TRY(path, strict_json::read_string(*f[1]));
    VORMEL_TRY(url, strict_json::read_string(*f[2]));
    VORMEL_TRY(sha256, strict_json::read_string(*f[3]));
    VORMEL_TRY(size, strict_json::read_u64(*f[4]));
    return FileEntry{std::move(role), std::move(path), std::move(url), std::move(sha256), size};
}

Result<ModelEntry> read_model_entry(const Value& value) {
    VORMEL_TRY(f, strict_json::read_record(value, "struct ModelEntry",
                                           {{"id"},
                                            {"version"},
                                            {"modelType"},
                                            {"features"},
                                            {"totalSize"},
                                            {"source"},
                                            {"files"}}));
    VORMEL_TRY(id, strict_json::read_string(*f[0]));
    VORMEL_TRY(version, strict_json::read_string(*f[1]));
    VORMEL_TRY(model_type, strict_json::read_string(*f[2]));
    VORMEL_TRY(features, read_features(*f[3]));
    VORMEL_TRY(total_size, strict_json::read_u64(*f[4]));
    VORMEL_TRY(source, read_source(*f[5]));
    VORMEL_TRY(files, strict_json::read_list<FileEntry>(*f[6], read_file_entry));
    return ModelEntry{std::move(id), std::move(version), std::move(model_type), std::move(features),
                      total_size,    std::move(source),  std::move(files)};
}

Result<Manifest> read_manifest(const Value& value) {
    VORMEL_TRY(f, strict_json::read_record(value, "struct Manifest",
                                           {{"schema_version", true}, {"models"}}));
    Manifest out;
    if (f[0] != nullptr) {
        VORMEL_TRY(version, strict_json::read_u32(*f[0]));
        out.schema_version = version;
    }
    VORMEL_TRY(models, strict_json::read_list<ModelEntry>(*f[1], read_model_entry));
    out.models = std::move(models);
    return out;
}

#undef VORMEL_TRY

}  // namespace

std::expected<Features, std::string> read_features(const Value& value) {
    auto f = strict_json::read_record(value, "struct Features",
                                      {{"sampleRate"}, {"featDim"}, {"normalizeType"}});
    if (!f)
        return std::unexpected(std::move(f.error()));
    auto rate = strict_json::read_i32(*(*f)[0]);
    if (!rate)
        return std::unexpected(std::move(rate.error()));
    auto dim = strict_json::read_i32(*(*f)[1]);
    if (!dim)
        return std::unexpected(std::move(dim.error()));
    auto normalize = strict_json::read_string(*(*f)[2]);
    if (!normalize)
        return std::unexpected(std::move(normalize.error()));
    return Features{*rate, *dim, std::move(*normalize)};
}

}  // namespace manifest

std::string default_manifest_url() {
    return "https://" + std::string(build_settings::kManifestHost) + std::string(kManifestPath);
}

std::expected<manifest::Manifest, std::string> verify_manifest(std::string_view bytes) {
    auto document = strict_json::parse(bytes);
    std::expected<manifest::Manifest, std::string> out =
        document ? manifest::read_manifest(*document)
                 : std::unexpected(std::move(document.error()));
    if (!out)
        return std::unexpected("manifest parse error: " + out.error());
    return out;
}

std::expected<std::unique_ptr<platform::http::Client>, DownloadError> http_client(
    const std::string& ca_file, const platform::http::Limits& limits) {
    auto client = platform::http::make_client(
        platform::http::ClientOptions{.ca_file = ca_file, .limits = limits});
    if (!client)
        return std::unexpected(DownloadError::network(std::move(client.error())));
    return std::move(*client);
}

std::expected<manifest::Manifest, DownloadError> fetch_manifest(platform::http::Client& client,
                                                                const std::string& url,
                                                                const std::atomic<bool>* cancel) {
    std::function<bool()> cancelled;
    if (cancel != nullptr)
        cancelled = [cancel] { return cancel->load(std::memory_order_acquire); };
    // A manifest is a few kilobytes: its deadline is that of a small reply, not of the largest
    // one taken, so a dripping host is cut within the retry window a file has.
    auto response = platform::http::get_whole(client, url, kMaxManifestBytes, cancelled, 0);
    if (!response)
        return std::unexpected(DownloadError::network(std::move(response.error())));
    if (response->stopped)
        return std::unexpected(DownloadError::cancelled());
    if (response->status < 200 || response->status > 299) {
        const std::string_view reason = platform::http::reason_phrase(response->status);
        const std::string code = reason.empty() ? std::to_string(response->status)
                                                : fmt::format("{} {}", response->status, reason);
        return std::unexpected(DownloadError::network("manifest fetch returned " + code));
    }
    auto parsed = verify_manifest(response->body);
    if (!parsed)
        return std::unexpected(DownloadError::manifest(std::move(parsed.error())));
    return std::move(*parsed);
}

}  // namespace vormel::model_download
