// libsoxr, opened when the first resampler is made rather than when the program starts (it brings
// the OpenMP runtime with it).
#pragma once

#include <soxr.h>

#include "common/lazy_library.h"

namespace vormel::platform::resampler {

struct SoxrFunctions : FunctionTable {
    LibraryFunction<decltype(&::soxr_io_spec)> soxr_io_spec{*this, "soxr_io_spec"};
    LibraryFunction<decltype(&::soxr_quality_spec)> soxr_quality_spec{*this, "soxr_quality_spec"};
    LibraryFunction<decltype(&::soxr_runtime_spec)> soxr_runtime_spec{*this, "soxr_runtime_spec"};
    LibraryFunction<decltype(&::soxr_create)> soxr_create{*this, "soxr_create"};
    LibraryFunction<decltype(&::soxr_process)> soxr_process{*this, "soxr_process"};
    LibraryFunction<decltype(&::soxr_delete)> soxr_delete{*this, "soxr_delete"};
};

inline const std::expected<const SoxrFunctions*, std::string>& soxr() {
    return LazyLibraryOf<"libsoxr.so.0", "resampler: ">::functions<SoxrFunctions>();
}

}  // namespace vormel::platform::resampler
