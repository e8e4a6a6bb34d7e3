// The speech segmenter: cuts the capture's mono chunks into speech segments with an energy
// detector whose threshold follows an adaptive noise floor, and the session thread's loop that
// hands every finished segment to the recognition pipeline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/audio/capture.h"
#include "engine/error.h"

namespace vormel::engine::segmenter {

// A finished segment: mono samples at the rate they were captured at.
struct RawSegment {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

// The most recent failed segment of a dictation: its message and kind string.
struct SegmentError {
    std::string message;
    std::string kind;
};

// The outcome of one dictation's session thread, kept up to date by the segment handler.
struct SessionSummary {
    std::uint64_t inserted = 0;
    std::optional<SegmentError> last_segment_error;
};

// ceil(rate x ms / 1000) in 64-bit integers: the sample count of a duration.
constexpr std::uint64_t samples_for_ms(std::uint32_t rate, std::uint64_t ms) {
    return (static_cast<std::uint64_t>(rate) * ms + 999) / 1000;
}

class SpeechSegmenter {
  public:
    // Feeds one chunk; returns the segments it finished (none, one or two) in the order they
    // ended: first one closed by a change of rate, then one closed by this chunk's end test.
    std::vector<RawSegment> push(const audio::AudioChunk& chunk);

    // End of the stream: the open segment if it holds at least 180 ms of voiced audio, however
    // short its trailing silence; anything else collected is dropped.
    std::optional<RawSegment> finish();

    bool in_speech() const { return in_speech_; }
    float noise_floor() const { return noise_floor_; }
    // Samples held in the open segment and the pre-roll together.
    std::size_t buffered_samples() const { return segment_.size() + pre_roll_.size(); }

  private:
    void reset();
    RawSegment take_segment(std::uint32_t rate);

    std::vector<float> segment_;
    std::vector<float> pre_roll_;
    std::optional<std::uint32_t> sample_rate_;
    bool in_speech_ = false;
    std::uint64_t voiced_samples_ = 0;
    std::uint64_t silence_samples_ = 0;
    float noise_floor_ = 0.003f;
};

// The segment handler of the pipeline, bound to its context: takes the segment over and
// records its outcome in the summary.
using SegmentHandler = std::move_only_function<void(RawSegment, SessionSummary&)>;

// The session thread's body: segments every chunk until the channel is closed and drained,
// flushes the last open segment by the end-of-stream rule, and returns the summary. The handler
// (and the context it holds) is destroyed before this returns.
std::expected<SessionSummary, EngineError> run_streaming_session(SegmentHandler handle_segment,
                                                                 audio::ChunkReceiver chunks);

}  // namespace vormel::engine::segmenter
