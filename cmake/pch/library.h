// The headers most of the application's sources include, parsed once per build directory and
// shared by every library target (cmake/Vormel.cmake). Only standard and header-heavy
// third-party headers belong here: nothing that defines macros a source could trip over.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
