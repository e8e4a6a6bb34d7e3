#include <fmt/format.h>

#include <cstring>

#include "model_download/error.h"
#include "model_download/io_error.h"

namespace vormel::model_download {

std::string IoError::display() const {
    if (os_code == 0)
        return text;
    return fmt::format("{} (os error {})", std::strerror(os_code), os_code);
}

namespace download {

std::string_view DownloadError::kind_name() const {
    switch (kind_) {
        case Kind::kNetwork:
            return "network";
        case Kind::kSha256:
            return "sha256";
        case Kind::kSize:
            return "size";
        case Kind::kIo:
            return "io";
        case Kind::kDiskFull:
            return "diskFull";
        case Kind::kCancelled:
            return "cancelled";
        case Kind::kManifest:
            return "manifest";
    }
    return "io";
}

std::optional<std::string> DownloadError::file_role() const {
    if (kind_ == Kind::kSha256 || kind_ == Kind::kSize)
        return data_;
    return std::nullopt;
}

std::string DownloadError::detail() const {
    switch (kind_) {
        case Kind::kSha256:
            return "sha256 mismatch for " + data_;
        case Kind::kSize:
            return "size mismatch for " + data_;
        case Kind::kCancelled:
            return "cancelled";
        default:
            return data_;
    }
}

std::string DownloadError::display() const {
    return fmt::format("{}: {}", kind_name(), detail());
}

}  // namespace download

}  // namespace vormel::model_download
