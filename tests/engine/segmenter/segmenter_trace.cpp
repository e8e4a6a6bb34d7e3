// Compiled once as it is and once with `segmenter` renamed and -march=haswell.
#include "segmenter_trace.h"

#include <bit>

#include "engine/segmenter/segmenter.h"

namespace vormel::engine::segmenter {

trace_check::Trace trace(const std::vector<std::vector<float>>& chunks, std::uint32_t rate) {
    trace_check::Trace out;
    SpeechSegmenter segmenter;
    for (const auto& samples : chunks) {
        for (auto& segment : segmenter.push(audio::AudioChunk{samples, rate}))
            out.segments.push_back(std::move(segment.samples));
        out.floors.push_back(std::bit_cast<std::uint32_t>(segmenter.noise_floor()));
        out.in_speech.push_back(segmenter.in_speech());
    }
    if (auto last = segmenter.finish())
        out.segments.push_back(std::move(last->samples));
    return out;
}

}  // namespace vormel::engine::segmenter
