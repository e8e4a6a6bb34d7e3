#include "platform/resampler/resampler.h"

#include <algorithm>
#include <cmath>

#include "platform/resampler/soxr_functions.h"

namespace vormel::platform::resampler {

namespace {

// Only reached through a resampler, which exists only once the functions are bound.
const SoxrFunctions& bound() {
    return **soxr();
}

std::unexpected<ResamplerError> refused(std::string text) {
    return std::unexpected(ResamplerError{ResamplerError::Kind::Refused, std::move(text)});
}

}  // namespace

struct FixedRatioResampler::Handle {
    soxr_t soxr = nullptr;
    ~Handle() {
        if (soxr != nullptr)
            bound().soxr_delete(soxr);
    }
};

std::expected<FixedRatioResampler, ResamplerError> FixedRatioResampler::create(
    std::uint32_t from, std::uint32_t to, std::size_t chunk_frames) {
    if (from == 0 || to == 0)
        return refused("sample rates must be above zero");
    if (chunk_frames == 0)
        return refused("the input chunk must hold at least one sample");
    const auto& functions = soxr();
    if (!functions)
        return std::unexpected(
            ResamplerError{ResamplerError::Kind::Unavailable, functions.error()});
    const SoxrFunctions& lib = **functions;
    const soxr_io_spec_t io = lib.soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // High quality: the quick recipe has no anti-alias filter, which folds speech above 8 kHz
    // back into the band the recognizer hears.
    const soxr_quality_spec_t quality = lib.soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = lib.soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    auto handle = std::make_unique<Handle>();
    handle->soxr = lib.soxr_create(static_cast<double>(from), static_cast<double>(to), 1, &error,
                                   &io, &quality, &runtime);
    if (error != nullptr)
        return refused(error);
    if (handle->soxr == nullptr)
        return std::unexpected(
            ResamplerError{ResamplerError::Kind::Unavailable, "soxr_create failed"});
    return FixedRatioResampler(std::move(handle), from, to, chunk_frames);
}

FixedRatioResampler::FixedRatioResampler(std::unique_ptr<Handle> handle, std::uint32_t from,
                                         std::uint32_t to, std::size_t chunk)
    : handle_(std::move(handle)), from_(from), to_(to), chunk_(chunk) {}
FixedRatioResampler::FixedRatioResampler(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler& FixedRatioResampler::operator=(FixedRatioResampler&&) noexcept = default;
FixedRatioResampler::~FixedRatioResampler() = default;

std::expected<void, std::string> FixedRatioResampler::process(std::span<const float> chunk,
                                                              std::vector<float>& out) {
    if (chunk.size() != chunk_)
        return std::unexpected(std::string("input chunk of the wrong length"));
    // Room for this chunk's share plus what the filter may still hold back.
    const auto room =
        static_cast<std::size_t>(std::ceil(static_cast<double>(chunk_) * to_ / from_)) + 64;
    const std::size_t start = out.size();
    out.resize(start + room);
    std::size_t taken = 0;
    std::size_t made = 0;
    const soxr_error_t error = bound().soxr_process(handle_->soxr, chunk.data(), chunk.size(),
                                                    &taken, out.data() + start, room, &made);
    if (error != nullptr) {
        out.resize(start);
        return std::unexpected(std::string(error));
    }
    out.resize(start + made);
    return {};
}

std::expected<void, std::string> FixedRatioResampler::process_last(std::span<const float> chunk,
                                                                   std::vector<float>& out) {
    if (auto done = process(chunk, out); !done)
        return done;
    // The library works in blocks and can hold back more than one chunk's worth; with no
    // input it releases the rest.
    const std::size_t block = std::max<std::size_t>(1024, chunk_ * to_ / from_ + 64);
    for (;;) {
        const std::size_t start = out.size();
        out.resize(start + block);
        std::size_t made = 0;
        const soxr_error_t error = bound().soxr_process(handle_->soxr, nullptr, 0, nullptr,
                                                        out.data() + start, block, &made);
        out.resize(start + made);
        if (error != nullptr)
            return std::unexpected(std::string(error));
        if (made == 0)
            return {};
    }
}

}  // namespace vormel::platform::resampler
