// What the segmenter made of a stream: the noise floor's bits after every chunk and the segments
// it finished. Built twice, by the segmenter of this build and by one compiled for a target with
// fused multiply-add, each in its own namespace.
#pragma once

#include <cstdint>
#include <vector>

namespace vormel::engine::trace_check {

struct Trace {
    std::vector<std::uint32_t> floors;
    std::vector<bool> in_speech;
    std::vector<std::vector<float>> segments;
    bool operator==(const Trace&) const = default;
};

}  // namespace vormel::engine::trace_check

namespace vormel::engine::segmenter {
trace_check::Trace trace(const std::vector<std::vector<float>>& chunks, std::uint32_t rate);
}
namespace vormel::engine::segmenter_fma {
trace_check::Trace trace(const std::vector<std::vector<float>>& chunks, std::uint32_t rate);
}
