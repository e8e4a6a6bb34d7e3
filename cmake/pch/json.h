// Under clang the two JSON types the application uses are built once, in cmake/pch/json.cpp:
// sources that load the shared precompiled headers see them declared here and call that copy
// instead of generating their own. g++ gains next to nothing from it (it still instantiates
// every inline member a source uses, to inline it) and pays for the one copy at -O3.
#pragma once

#include <nlohmann/json.hpp>

#if defined(__clang__)
extern template class nlohmann::basic_json<>;
extern template class nlohmann::basic_json<nlohmann::ordered_map>;
#endif
