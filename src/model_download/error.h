// DownloadError: the model manager's failure, a kind and its detail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vormel::model_download::download {

class DownloadError {
  public:
    enum class Kind { kNetwork, kSha256, kSize, kIo, kDiskFull, kCancelled, kManifest };

    static DownloadError network(std::string text) { return {Kind::kNetwork, std::move(text)}; }
    static DownloadError sha256(std::string role) { return {Kind::kSha256, std::move(role)}; }
    static DownloadError size(std::string role) { return {Kind::kSize, std::move(role)}; }
    static DownloadError io(std::string text) { return {Kind::kIo, std::move(text)}; }
    static DownloadError disk_full(std::string text) { return {Kind::kDiskFull, std::move(text)}; }
    static DownloadError cancelled() { return {Kind::kCancelled, {}}; }
    static DownloadError manifest(std::string text) { return {Kind::kManifest, std::move(text)}; }

    Kind kind() const { return kind_; }
    // "network", "sha256", "size", "io", "diskFull", "cancelled", "manifest".
    std::string_view kind_name() const;
    // The role for "sha256" and "size"; nothing for the other kinds.
    std::optional<std::string> file_role() const;
    // "sha256 mismatch for encoder", "cancelled", or the carried text.
    std::string detail() const;
    // "{kind}: {detail}", the text the web UI is given.
    std::string display() const;

    bool operator==(const DownloadError&) const = default;

  private:
    DownloadError(Kind kind, std::string data) : kind_(kind), data_(std::move(data)) {}
    Kind kind_;
    std::string data_;
};

}  // namespace vormel::model_download::download

namespace vormel::model_download {
using download::DownloadError;
}
