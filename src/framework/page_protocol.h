// The page protocol: serves the embedded asset table to the web views.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "framework/assets.h"

namespace vormel::framework {

struct AssetResponse {
    std::string path;  // the table entry that was served
    std::string mime_type;
    std::vector<std::uint8_t> body;  // decompressed
};

// Answers a request path (query and fragment allowed, percent-encoding decoded): "" and "/" mean
// /index.html; then the exact path, path + ".html", path + "/index.html", and finally
// /index.html. Decompresses on every call. Error: no entry matched (no /index.html either), or the
// entry's bytes are not valid brotli.
std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view request_path);

// The MIME type for a path's extension (case-insensitive); application/octet-stream if unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace vormel::framework
