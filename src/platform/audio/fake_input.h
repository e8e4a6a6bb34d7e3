// A fake audio input for tests: a default device with a given configuration that plays given
// sample buffers on a thread of its own once its stream is started, and fails on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/audio/audio_input.h"

namespace vormel::platform::audio {

// One device buffer of interleaved samples; its type must match the configured sample format.
using FakeBuffer =
    std::variant<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>>;

struct FakeDeviceOptions {
    bool has_device = true;   // false: no default input device
    bool unanswered = false;  // with has_device false: the server did not answer in time
    InputConfig config{1, 48000, SampleFormat::I16, "s16le"};
    std::optional<std::string> config_error;  // default_input_config fails with this text
    std::optional<std::string> build_error;   // build_input_stream fails with this text
    std::optional<std::string> play_error;    // play fails with this text
    bool throw_on_open = false;               // default_input_device throws (a crash in the layer)

    std::vector<FakeBuffer> buffers;         // delivered in order once the stream plays
    std::vector<std::string> stream_errors;  // then reported through the error callback
    bool repeat = false;                     // deliver the buffers again and again until dropped
    std::chrono::microseconds interval{0};   // pause after each buffer
};

class FakeHost final : public Host {
  public:
    // Throws std::invalid_argument when a buffer's type does not match config.sample_format.
    explicit FakeHost(FakeDeviceOptions options);
    ~FakeHost() override;

    std::unique_ptr<InputDevice> default_input_device() override;
    std::expected<std::unique_ptr<InputDevice>, NoInputDevice> find_default_input_device() override;

    // Blocks until the playing stream has delivered every buffer and error once (false when
    // that has not happened within `timeout`).
    bool wait_until_played(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Holds every stream being built until release_stream_open(), so that a test can act while a
    // start waits on the device; wait_until_open_held() is false when none arrives in `timeout`.
    void hold_stream_open();
    bool wait_until_open_held(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    void release_stream_open();
    int streams_built() const;
    // Streams built and not yet destroyed (a destroyed stream has released its callbacks).
    int streams_alive() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace vormel::platform::audio
