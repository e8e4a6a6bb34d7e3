// libsoxr, opened when the first resampler is made rather than when the program starts (it brings
// the OpenMP runtime with it). Each libsoxr function the resampler calls is defined here and
// forwards to the library's own. Without the library, soxr_create fails with the load error as
// its error text.
#include <soxr.h>

#include "common/lazy_library.h"

namespace {

using Soxr = vormel::LazyLibraryOf<"libsoxr.so.0", "resampler: ">;

}  // namespace

extern "C" {

soxr_io_spec_t soxr_io_spec(soxr_datatype_t itype, soxr_datatype_t otype) {
    static const auto f = Soxr::find<decltype(&soxr_io_spec)>("soxr_io_spec");
    return f != nullptr ? f(itype, otype) : soxr_io_spec_t{};
}

soxr_quality_spec_t soxr_quality_spec(unsigned long recipe, unsigned long flags) {
    static const auto f = Soxr::find<decltype(&soxr_quality_spec)>("soxr_quality_spec");
    return f != nullptr ? f(recipe, flags) : soxr_quality_spec_t{};
}

soxr_runtime_spec_t soxr_runtime_spec(unsigned num_threads) {
    static const auto f = Soxr::find<decltype(&soxr_runtime_spec)>("soxr_runtime_spec");
    return f != nullptr ? f(num_threads) : soxr_runtime_spec_t{};
}

soxr_t soxr_create(double input_rate, double output_rate, unsigned num_channels,
                   soxr_error_t* error, soxr_io_spec_t const* io,
                   soxr_quality_spec_t const* quality, soxr_runtime_spec_t const* runtime) {
    static const auto f = Soxr::find<decltype(&soxr_create)>("soxr_create");
    if (f != nullptr)
        return f(input_rate, output_rate, num_channels, error, io, quality, runtime);
    if (error != nullptr)
        *error = Soxr::library().error().c_str();
    return nullptr;
}

soxr_error_t soxr_process(soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone,
                          soxr_out_t out, size_t olen, size_t* odone) {
    static const auto f = Soxr::find<decltype(&soxr_process)>("soxr_process");
    return f != nullptr ? f(resampler, in, ilen, idone, out, olen, odone)
                        : Soxr::library().error().c_str();
}

void soxr_delete(soxr_t resampler) {
    static const auto f = Soxr::find<decltype(&soxr_delete)>("soxr_delete");
    if (f != nullptr)
        f(resampler);
}

}  // extern "C"
