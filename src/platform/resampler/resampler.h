// A fixed-ratio resampler for one channel of 32-bit float samples, fed in chunks of a fixed
// input length. Its output trails its input by the filter's delay; feeding zeros flushes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vormel::platform::resampler {

// Why no resampler was made: the library or one of its functions is missing (no resampler can
// be made at all), or this pair of rates or chunk length is refused.
struct ResamplerError {
    enum class Kind { Unavailable, Refused };
    Kind kind;
    std::string text;
};

class FixedRatioResampler {
  public:
    // A resampler from `from` Hz to `to` Hz taking chunks of `chunk_frames` samples.
    static std::expected<FixedRatioResampler, ResamplerError> create(std::uint32_t from,
                                                                     std::uint32_t to,
                                                                     std::size_t chunk_frames);
    FixedRatioResampler(FixedRatioResampler&&) noexcept;
    FixedRatioResampler& operator=(FixedRatioResampler&&) noexcept;
    ~FixedRatioResampler();

    // The input length every call to process takes.
    std::size_t input_chunk() const { return chunk_; }

    // Resamples exactly input_chunk() samples and appends what the resampler releases to `out`.
    // A chunk of another length, or a failure of the library, appends nothing.
    std::expected<void, std::string> process(std::span<const float> chunk, std::vector<float>& out);
    // As process, for the input's last chunk: also releases everything the filter still holds,
    // so the output covers the whole input. The resampler takes no further input.
    std::expected<void, std::string> process_last(std::span<const float> chunk,
                                                  std::vector<float>& out);

  private:
    struct Handle;
    FixedRatioResampler(std::unique_ptr<Handle> handle, std::uint32_t from, std::uint32_t to,
                        std::size_t chunk);
    std::unique_ptr<Handle> handle_;
    std::uint32_t from_;
    std::uint32_t to_;
    std::size_t chunk_;
};

}  // namespace vormel::platform::resampler
