// Microphone capture for one dictation: a capture thread owns the default input device's stream,
// whose callback turns every device buffer into one mono chunk on a bounded channel.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "engine/error.h"
#include "platform/audio/audio_input.h"

namespace vormel::engine::audio {

// The mono samples of one device buffer (never empty) and the stream's rate in Hz.
struct AudioChunk {
    std::vector<float> samples;
    std::uint32_t sample_rate = 0;
};

inline constexpr std::size_t kChunkChannelCapacity = 2048;

using ChunkSender = Sender<AudioChunk>;
using ChunkReceiver = Receiver<AudioChunk>;
// The capture thread's one report to the starter: success or the failure text.
using StartupReport = std::expected<void, std::string>;
using StartupSender = Sender<StartupReport>;
using CaptureResult = std::expected<void, std::string>;

// The capture thread's stop: raised once, from any thread; the waiting thread wakes at once.
class StopSignal {
  public:
    void raise();
    void wait();

  private:
    mutable std::mutex mutex_;
    std::condition_variable raised_cv_;
    bool raised_ = false;
};

class StreamingCapture {
  public:
    // Starts the capture thread on the system's audio layer and waits, without a time limit,
    // for its report. The receiver sees the channel closed once the capture thread has ended.
    static std::expected<std::pair<StreamingCapture, ChunkReceiver>, EngineError> start();
    // The same on a given audio layer (tests pass a fake).
    static std::expected<std::pair<StreamingCapture, ChunkReceiver>, EngineError> start(
        std::shared_ptr<platform::audio::Host> host);

    StreamingCapture(StreamingCapture&& other) noexcept;
    StreamingCapture& operator=(StreamingCapture&& other) noexcept;
    StreamingCapture(const StreamingCapture&) = delete;
    StreamingCapture& operator=(const StreamingCapture&) = delete;
    // Raises the stop flag and, unless already joined, waits for the capture thread.
    ~StreamingCapture();

    // Raises the stop flag; the capture thread wakes at once and drops the stream.
    void raise_stop() const;
    // Waits for the capture thread without raising the flag; a second join fails with
    // "capture already taken".
    std::expected<void, EngineError> join();

  private:
    struct Thread {
        std::thread thread;
        std::future<CaptureResult> result;
    };
    StreamingCapture(std::shared_ptr<StopSignal> stop, Thread thread);
    void shut_down() noexcept;

    std::shared_ptr<StopSignal> stop_;
    std::optional<Thread> thread_;
};

// The body of the capture thread: opens the default device of `host`, streams until `stop` is
// raised, reports start-up success or the failure text on `startup`.
CaptureResult run_streaming_capture(platform::audio::Host& host, std::shared_ptr<StopSignal> stop,
                                    ChunkSender chunks, StartupSender startup);

// One device buffer of interleaved samples in, one mono chunk out on `chunks` (never blocks).
void capture_data_callback(std::span<const std::int16_t> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate);
void capture_data_callback(std::span<const std::uint16_t> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate);
void capture_data_callback(std::span<const float> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate);

// Writes "[engine::capture] stream error: {}" to standard error; the capture goes on.
void capture_error_callback(std::string_view description);

// Sends a non-empty buffer without waiting; a full channel or a vanished receiver drops it.
void send_chunk(const ChunkSender& chunks, std::vector<float> samples, std::uint32_t sample_rate);

}  // namespace vormel::engine::audio
