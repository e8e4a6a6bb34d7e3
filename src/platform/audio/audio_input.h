// Audio input: the default host, its default input device with that device's default
// configuration, and input streams that deliver interleaved sample buffers to a callback.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vormel::platform::audio {

// The sample types a stream can be built for; every other format of a device is Unsupported.
enum class SampleFormat { I16, U16, F32, Unsupported };

struct InputConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;  // Hz
    SampleFormat sample_format = SampleFormat::Unsupported;
    std::string format_name;  // the format as the audio layer spells it ("s16le", "s32le", ...)
};

// Called once per buffer the device delivers, with the buffer's interleaved samples, on the
// audio layer's own thread. Must not block.
template <class T>
using DataCallback = std::function<void(std::span<const T>)>;
using AnyDataCallback =
    std::variant<DataCallback<std::int16_t>, DataCallback<std::uint16_t>, DataCallback<float>>;

// Called with the layer's description when a running stream fails; calls are serialized.
using ErrorCallback = std::function<void(const std::string&)>;

// A built input stream. Destroying it stops the input: once the destructor has returned, no
// callback runs any more and both callbacks have been destroyed.
class InputStream {
  public:
    virtual ~InputStream() = default;
    // Starts delivery of buffers; the error is the layer's description.
    virtual std::expected<void, std::string> play() = 0;
};

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // The device's own channel count, rate and sample format.
    virtual std::expected<InputConfig, std::string> default_input_config() = 0;
    // A stream with the config's channels and rate at the device's default buffer size; the
    // callback's sample type must match config.sample_format. Built stopped: play() starts it.
    virtual std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const InputConfig& config, AnyDataCallback data, ErrorCallback error) = 0;
};

// How long a sound server may take to answer one request before it counts as hung.
inline constexpr std::chrono::seconds kAnswerLimit{5};
// The description of a request that got no answer within kAnswerLimit.
inline constexpr std::string_view kNoAnswer = "the sound server did not answer within 5 seconds";

// Why there is no default input device.
struct NoInputDevice {
    bool unanswered = false;  // the sound server did not answer within kAnswerLimit
    std::string text;         // "no default input device", followed by why when there is more
};

class Host {
  public:
    virtual ~Host() = default;
    // Null when there is no default input device (on Linux also: no sound server reachable).
    virtual std::unique_ptr<InputDevice> default_input_device() = 0;
    // The same, saying why there is none; never waits longer than kAnswerLimit per request.
    virtual std::expected<std::unique_ptr<InputDevice>, NoInputDevice> find_default_input_device() {
        if (auto device = default_input_device())
            return device;
        return std::unexpected(NoInputDevice{false, "no default input device"});
    }
};

// The system's audio layer: the PulseAudio (or PipeWire-pulse) sound server. Connects lazily.
std::shared_ptr<Host> default_host();

}  // namespace vormel::platform::audio
