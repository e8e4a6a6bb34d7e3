// The web UI compiled into the executable.
#pragma once

#include "framework/assets.h"

namespace vormel::assets {

/// Every file of the web UI build, brotli-compressed and sorted by request path, with the page
/// script's hash. Built into the executable; valid for the whole run.
const framework::AssetTable& asset_table();

}  // namespace vormel::assets
