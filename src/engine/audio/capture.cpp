#include "engine/audio/capture.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <system_error>

#include "common/log.h"

namespace vormel::engine::audio {
namespace pa = platform::audio;

namespace {

float to_float(std::int16_t x) {
    return static_cast<float>(x) * 0x1p-15f;
}
float to_float(std::uint16_t x) {
    return (static_cast<float>(x) + (-32768.0f)) * 0x1p-15f;
}
float to_float(float x) {
    return x;
}

template <class T>
void convert_and_send(std::span<const T> data, const ChunkSender& chunks, std::uint16_t channels,
                      std::uint32_t sample_rate) {
    std::vector<float> mono;
    if (channels < 2) {
        mono.reserve(data.size());
        for (const T x : data)
            mono.push_back(to_float(x));
    } else {
        // A trailing group shorter than a frame still counts, divided by the full channel count.
        const std::size_t c = channels;
        const float divisor = static_cast<float>(channels);
        mono.reserve((data.size() + c - 1) / c);
        for (std::size_t start = 0; start < data.size(); start += c) {
            const std::size_t end = std::min(start + c, data.size());
            float sum = 0.0f;
            for (std::size_t i = start; i < end; ++i)
                sum += to_float(data[i]);
            mono.push_back(sum / divisor);
        }
    }
    send_chunk(chunks, std::move(mono), sample_rate);
}

template <class T>
pa::DataCallback<T> data_callback(const ChunkSender& chunks, std::uint16_t channels,
                                  std::uint32_t sample_rate) {
    return [sender = chunks, channels, sample_rate](std::span<const T> data) {
        capture_data_callback(data, sender, channels, sample_rate);
    };
}

}  // namespace

void capture_data_callback(std::span<const std::int16_t> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate) {
    convert_and_send(data, chunks, channels, sample_rate);
}

void capture_data_callback(std::span<const std::uint16_t> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate) {
    convert_and_send(data, chunks, channels, sample_rate);
}

void capture_data_callback(std::span<const float> data, const ChunkSender& chunks,
                           std::uint16_t channels, std::uint32_t sample_rate) {
    convert_and_send(data, chunks, channels, sample_rate);
}

void StopSignal::raise() {
    {
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    raised_cv_.notify_all();
}

void StopSignal::wait() {
    std::unique_lock lock(mutex_);
    raised_cv_.wait(lock, [this] { return raised_; });
}

void capture_error_callback(std::string_view description) {
    log("[engine::capture] stream error: {}", description);
}

void send_chunk(const ChunkSender& chunks, std::vector<float> samples, std::uint32_t sample_rate) {
    if (samples.empty())
        return;
    // Full or disconnected: the chunk is lost, by design, rather than stall the audio thread.
    (void)chunks.try_send(AudioChunk{std::move(samples), sample_rate});
}

CaptureResult run_streaming_capture(pa::Host& host, std::shared_ptr<StopSignal> stop,
                                    ChunkSender chunks, StartupSender startup) {
    // Whatever was built is dropped on the way out, a stream that never started included.
    auto fail = [&startup](std::string text) -> CaptureResult {
        (void)startup.try_send(std::unexpected(text));
        return std::unexpected(std::move(text));
    };

    auto found = host.find_default_input_device();
    if (!found)
        return fail(found.error().text);
    auto device = std::move(*found);

    auto config = device->default_input_config();
    if (!config)
        return fail("default input config: " + config.error());

    const std::uint16_t channels = config->channels;
    const std::uint32_t rate = config->sample_rate;
    pa::AnyDataCallback data;
    switch (config->sample_format) {
        case pa::SampleFormat::I16:
            data = data_callback<std::int16_t>(chunks, channels, rate);
            break;
        case pa::SampleFormat::U16:
            data = data_callback<std::uint16_t>(chunks, channels, rate);
            break;
        case pa::SampleFormat::F32:
            data = data_callback<float>(chunks, channels, rate);
            break;
        case pa::SampleFormat::Unsupported:
            return fail("unsupported input sample format " + config->format_name);
    }

    auto stream = device->build_input_stream(
        *config, std::move(data),
        [](const std::string& description) { capture_error_callback(description); });
    if (!stream)
        return fail("build input stream: " + stream.error());

    if (auto played = (*stream)->play(); !played)
        return fail("play stream: " + played.error());

    (void)startup.try_send(StartupReport{});

    // Woken by the stop itself: the last audio reaches the segmenter without a polling delay.
    stop->wait();

    // The stream goes first: it holds the callback's copy of the sender. The channel closes for
    // the receiver once the last sender is gone.
    stream->reset();
    { const ChunkSender own = std::move(chunks); }
    { const StartupSender report = std::move(startup); }
    return {};
}

StreamingCapture::StreamingCapture(std::shared_ptr<StopSignal> stop, Thread thread)
    : stop_(std::move(stop)), thread_(std::move(thread)) {}

StreamingCapture::StreamingCapture(StreamingCapture&& other) noexcept
    : stop_(std::move(other.stop_)), thread_(std::exchange(other.thread_, std::nullopt)) {}

StreamingCapture& StreamingCapture::operator=(StreamingCapture&& other) noexcept {
    if (this != &other) {
        shut_down();
        stop_ = std::move(other.stop_);
        thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
}

StreamingCapture::~StreamingCapture() {
    shut_down();
}

void StreamingCapture::shut_down() noexcept {
    raise_stop();
    if (thread_)
        (void)join();
}

void StreamingCapture::raise_stop() const {
    if (stop_)
        stop_->raise();
}

std::expected<void, EngineError> StreamingCapture::join() {
    if (!thread_)
        return std::unexpected(EngineError::capture_failed("capture already taken"));
    Thread taken = std::move(*thread_);
    thread_.reset();
    taken.thread.join();
    try {
        if (auto result = taken.result.get(); !result) {
            return std::unexpected(EngineError::capture_failed(result.error()));
        }
        return {};
    } catch (...) {
        return std::unexpected(EngineError::capture_failed("capture thread panicked"));
    }
}

std::expected<std::pair<StreamingCapture, ChunkReceiver>, EngineError> StreamingCapture::start() {
    return start(pa::default_host());
}

std::expected<std::pair<StreamingCapture, ChunkReceiver>, EngineError> StreamingCapture::start(
    std::shared_ptr<pa::Host> host) {
    auto stop = std::make_shared<StopSignal>();
    auto chunk_channel = make_channel<AudioChunk>(kChunkChannelCapacity);
    auto startup_channel = make_channel<StartupReport>(1);

    std::promise<CaptureResult> promise;
    Thread handle{std::thread(), promise.get_future()};
    try {
        // The senders are moved into the call, so they are gone as soon as the body returns
        // (or unwinds): that is what closes both channels.
        handle.thread = std::thread([promise = std::move(promise), host = std::move(host), stop,
                                     chunks = std::move(chunk_channel.first),
                                     startup = std::move(startup_channel.first)]() mutable {
            try {
                promise.set_value(
                    run_streaming_capture(*host, stop, std::move(chunks), std::move(startup)));
            } catch (...) {
                promise.set_exception(std::current_exception());
            }
        });
    } catch (const std::system_error& e) {
        return std::unexpected(
            EngineError::capture_failed(std::string("spawn capture thread: ") + e.what()));
    }

    auto report = startup_channel.second.recv();
    if (report && report->has_value()) {
        return std::pair{StreamingCapture(std::move(stop), std::move(handle)),
                         std::move(chunk_channel.second)};
    }
    handle.thread.join();
    if (report)
        return std::unexpected(EngineError::capture_failed(report->error()));
    return std::unexpected(EngineError::capture_failed("capture thread exited before startup"));
}

}  // namespace vormel::engine::audio
