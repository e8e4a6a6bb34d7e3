// JSON as the framework sends it to pages: objects keep the order in which their keys were
// inserted, so replies and event payloads reach the page exactly as the application built them.
#pragma once

#include <nlohmann/json.hpp>

namespace vormel::framework {

using Json = nlohmann::ordered_json;

}  // namespace vormel::framework
