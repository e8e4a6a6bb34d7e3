#include "model_download/build_settings.h"

#ifndef VORMEL_MANIFEST_HOST
#error "VORMEL_MANIFEST_HOST must be defined by the build"
#endif

namespace vormel::model_download::build_settings {

const std::string_view kManifestHost = VORMEL_MANIFEST_HOST;

}  // namespace vormel::model_download::build_settings
