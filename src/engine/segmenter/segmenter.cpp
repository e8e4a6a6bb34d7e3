#include "engine/segmenter/segmenter.h"

#include <cmath>
#include <utility>

namespace vormel::engine::segmenter {
namespace {

constexpr std::uint64_t kPreRollMs = 160;
constexpr std::uint64_t kMinVoicedMs = 180;
constexpr std::uint64_t kEndSilenceMs = 650;
constexpr std::uint64_t kLongestSeconds = 12;
// An open segment that has not yet heard 180 ms of voiced audio keeps only its newest 12 s;
// it is trimmed back to that each time it grows past 13 s.
constexpr std::uint64_t kUnprovenKeepSeconds = 12;
constexpr std::uint64_t kUnprovenSlackSeconds = 1;

constexpr float kOpenMinimum = 0.0045f;
constexpr float kOpenFactor = 2.2f;
constexpr float kInsideMinimum = 0.003f;
constexpr float kInsideFactor = 1.6f;

void append(std::vector<float>& to, const std::vector<float>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Moves the newest `keep` samples to the front.
void keep_newest(std::vector<float>& samples, std::size_t keep) {
    if (samples.size() <= keep)
        return;
    samples.erase(samples.begin(), samples.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

void SpeechSegmenter::reset() {
    in_speech_ = false;
    segment_.clear();
    pre_roll_.clear();
    voiced_samples_ = 0;
    silence_samples_ = 0;
}

RawSegment SpeechSegmenter::take_segment(std::uint32_t rate) {
    RawSegment out{std::move(segment_), rate};
    segment_ = {};
    return out;
}

std::vector<RawSegment> SpeechSegmenter::push(const audio::AudioChunk& chunk) {
    std::vector<RawSegment> finished;
    const std::size_t n = chunk.samples.size();
    if (n == 0)
        return finished;
    const std::uint32_t rate = chunk.sample_rate;

    if (!sample_rate_) {
        reset();
        sample_rate_ = rate;
    } else if (*sample_rate_ != rate) {
        const std::uint32_t old_rate = *sample_rate_;
        if (in_speech_ && voiced_samples_ >= samples_for_ms(old_rate, kMinVoicedMs) &&
            !segment_.empty()) {
            finished.push_back(take_segment(old_rate));
        }
        reset();
        sample_rate_ = rate;
    }

    float sum = 0.0f;
    for (const float x : chunk.samples)
        sum += x * x;
    const float rms = std::sqrt(sum / static_cast<float>(n));

    // fmax and fmin ignore a NaN operand: a NaN floor leaves the fixed minimums in force.
    const float threshold = in_speech_ ? std::fmax(kInsideMinimum, kInsideFactor * noise_floor_)
                                       : std::fmax(kOpenMinimum, kOpenFactor * noise_floor_);
    const bool voiced = rms >= threshold;  // false for a NaN rms

    if (voiced) {
        noise_floor_ = 0.995f * noise_floor_ + 0.005f * std::fmin(rms, noise_floor_);
        if (!in_speech_) {
            const std::size_t pre_roll_kept = samples_for_ms(rate, kPreRollMs);
            in_speech_ = true;
            keep_newest(pre_roll_, pre_roll_kept);
            segment_.clear();
            segment_.swap(pre_roll_);
            // Room for the longest segment up front: no copying while it grows, and pages that
            // are never written cost nothing.
            segment_.reserve(static_cast<std::size_t>(rate) * kLongestSeconds + n);
            append(segment_, chunk.samples);
            voiced_samples_ = n;
            silence_samples_ = 0;
        } else {
            append(segment_, chunk.samples);
            voiced_samples_ += n;
            silence_samples_ = 0;
        }
    } else {
        noise_floor_ = 0.98f * noise_floor_ + 0.02f * rms;
        if (in_speech_) {
            append(segment_, chunk.samples);
            silence_samples_ += n;
        } else {
            append(pre_roll_, chunk.samples);
            // Only the newest 160 ms can ever be used; trimming at twice that keeps the copy
            // amortized over many chunks.
            const std::size_t pre_roll_kept = samples_for_ms(rate, kPreRollMs);
            if (pre_roll_.size() > 2 * pre_roll_kept)
                keep_newest(pre_roll_, pre_roll_kept);
        }
    }

    const std::uint64_t min_voiced = samples_for_ms(rate, kMinVoicedMs);
    if (in_speech_ && voiced_samples_ < min_voiced &&
        segment_.size() >
            static_cast<std::uint64_t>(rate) * (kUnprovenKeepSeconds + kUnprovenSlackSeconds)) {
        keep_newest(segment_, static_cast<std::size_t>(rate) * kUnprovenKeepSeconds);
    }

    if (in_speech_ && voiced_samples_ >= min_voiced) {
        const bool silent_long_enough = silence_samples_ >= samples_for_ms(rate, kEndSilenceMs);
        const bool long_enough =
            segment_.size() >= static_cast<std::uint64_t>(rate) * kLongestSeconds;
        if (silent_long_enough || long_enough) {
            if (!segment_.empty())
                finished.push_back(take_segment(rate));
            in_speech_ = false;
            pre_roll_.clear();
            voiced_samples_ = 0;
            silence_samples_ = 0;
        }
    }
    return finished;
}

std::optional<RawSegment> SpeechSegmenter::finish() {
    std::optional<RawSegment> last;
    if (sample_rate_ && in_speech_ &&
        voiced_samples_ >= samples_for_ms(*sample_rate_, kMinVoicedMs) && !segment_.empty()) {
        last = take_segment(*sample_rate_);
    }
    reset();
    return last;
}

std::expected<SessionSummary, EngineError> run_streaming_session(SegmentHandler handle_segment,
                                                                 audio::ChunkReceiver chunks) {
    SessionSummary summary;
    {
        SegmentHandler handle = std::move(handle_segment);
        SpeechSegmenter segmenter;
        while (auto chunk = chunks.recv()) {
            for (auto& segment : segmenter.push(*chunk))
                handle(std::move(segment), summary);
        }
        if (auto last = segmenter.finish())
            handle(std::move(*last), summary);
    }
    return summary;
}

}  // namespace vormel::engine::segmenter
