// Values fixed when the application is built (CMake cache variables).
#pragma once

#include <string>
#include <string_view>

namespace vormel::model_download::build_settings {

// Host serving the model manifest.
extern const std::string_view kManifestHost;

}  // namespace vormel::model_download::build_settings
