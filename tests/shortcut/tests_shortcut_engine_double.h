#pragma once

#include <atomic>
#include <string>

#include "engine/engine.h"

namespace vormel::engine::test_double {
inline std::atomic<int> toggles{0};
inline std::string toggle_error;  // empty: the toggle succeeds
}  // namespace vormel::engine::test_double
