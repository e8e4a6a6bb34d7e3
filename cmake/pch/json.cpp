// The one copy of the JSON types that cmake/pch/json.h declares for every other source.
#include <nlohmann/json.hpp>

template class nlohmann::basic_json<>;
template class nlohmann::basic_json<nlohmann::ordered_map>;
