#include "platform/audio/fake_input.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

namespace vormel::platform::audio {

struct FakeHost::State {
    FakeDeviceOptions options;
    std::atomic<int> built{0};
    std::atomic<int> alive{0};
    std::atomic<bool> played{false};

    std::mutex open_mutex;
    std::condition_variable open_cv;
    bool hold_open = false;
    int opens_held = 0;
};

namespace {

bool buffer_matches(const FakeBuffer& buffer, SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return std::holds_alternative<std::vector<std::int16_t>>(buffer);
        case SampleFormat::U16:
            return std::holds_alternative<std::vector<std::uint16_t>>(buffer);
        case SampleFormat::F32:
            return std::holds_alternative<std::vector<float>>(buffer);
        case SampleFormat::Unsupported:
            return false;
    }
    return false;
}

bool callback_matches(const AnyDataCallback& callback, SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return callback.index() == 0;
        case SampleFormat::U16:
            return callback.index() == 1;
        case SampleFormat::F32:
            return callback.index() == 2;
        case SampleFormat::Unsupported:
            return false;
    }
    return false;
}

class FakeStream final : public InputStream {
  public:
    FakeStream(std::shared_ptr<FakeHost::State> state, AnyDataCallback data, ErrorCallback error)
        : state_(std::move(state)), data_(std::move(data)), error_(std::move(error)) {
        ++state_->built;
        ++state_->alive;
    }
    ~FakeStream() override {
        quit_.store(true);
        if (thread_.joinable())
            thread_.join();
        data_ = {};
        error_ = {};
        --state_->alive;
    }
    FakeStream(const FakeStream&) = delete;
    FakeStream& operator=(const FakeStream&) = delete;

    std::expected<void, std::string> play() override {
        if (state_->options.play_error)
            return std::unexpected(*state_->options.play_error);
        if (!thread_.joinable())
            thread_ = std::thread([this] { run(); });
        return {};
    }

  private:
    void run() {
        const auto& options = state_->options;
        do {
            for (const auto& buffer : options.buffers) {
                if (quit_.load())
                    return;
                deliver(buffer);
                if (options.interval.count() > 0)
                    std::this_thread::sleep_for(options.interval);
            }
            if (!state_->played.load()) {
                for (const auto& text : options.stream_errors)
                    error_(text);
                state_->played.store(true);
            }
        } while (options.repeat && !quit_.load());
    }

    void deliver(const FakeBuffer& buffer) {
        std::visit(
            [&](const auto& samples) {
                using T = typename std::decay_t<decltype(samples)>::value_type;
                if (const auto* callback = std::get_if<DataCallback<T>>(&data_)) {
                    (*callback)(std::span<const T>(samples));
                }
            },
            buffer);
    }

    std::shared_ptr<FakeHost::State> state_;
    AnyDataCallback data_;
    ErrorCallback error_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

class FakeDevice final : public InputDevice {
  public:
    explicit FakeDevice(std::shared_ptr<FakeHost::State> state) : state_(std::move(state)) {}

    std::expected<InputConfig, std::string> default_input_config() override {
        if (state_->options.config_error)
            return std::unexpected(*state_->options.config_error);
        return state_->options.config;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const InputConfig& config, AnyDataCallback data, ErrorCallback error) override {
        {
            std::unique_lock lock(state_->open_mutex);
            if (state_->hold_open) {
                ++state_->opens_held;
                state_->open_cv.notify_all();
                state_->open_cv.wait(lock, [this] { return !state_->hold_open; });
                --state_->opens_held;
            }
        }
        if (state_->options.build_error)
            return std::unexpected(*state_->options.build_error);
        if (!callback_matches(data, config.sample_format)) {
            return std::unexpected(std::string("sample type does not match the format"));
        }
        return std::make_unique<FakeStream>(state_, std::move(data), std::move(error));
    }

  private:
    std::shared_ptr<FakeHost::State> state_;
};

}  // namespace

FakeHost::FakeHost(FakeDeviceOptions options) : state_(std::make_shared<State>()) {
    for (const auto& buffer : options.buffers) {
        if (!buffer_matches(buffer, options.config.sample_format)) {
            throw std::invalid_argument("fake buffer type does not match the sample format");
        }
    }
    state_->options = std::move(options);
}

FakeHost::~FakeHost() = default;

std::unique_ptr<InputDevice> FakeHost::default_input_device() {
    if (state_->options.throw_on_open)
        throw std::runtime_error("fake audio layer crashed");
    if (!state_->options.has_device)
        return nullptr;
    return std::make_unique<FakeDevice>(state_);
}

std::expected<std::unique_ptr<InputDevice>, NoInputDevice> FakeHost::find_default_input_device() {
    if (auto device = default_input_device())
        return device;
    if (state_->options.unanswered)
        return std::unexpected(
            NoInputDevice{true, "no default input device: " + std::string(kNoAnswer)});
    return std::unexpected(NoInputDevice{false, "no default input device"});
}

bool FakeHost::wait_until_played(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!state_->played.load()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void FakeHost::hold_stream_open() {
    std::lock_guard lock(state_->open_mutex);
    state_->hold_open = true;
}

bool FakeHost::wait_until_open_held(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->open_mutex);
    return state_->open_cv.wait_for(lock, timeout, [this] { return state_->opens_held > 0; });
}

void FakeHost::release_stream_open() {
    {
        std::lock_guard lock(state_->open_mutex);
        state_->hold_open = false;
    }
    state_->open_cv.notify_all();
}

int FakeHost::streams_built() const {
    return state_->built.load();
}
int FakeHost::streams_alive() const {
    return state_->alive.load();
}

}  // namespace vormel::platform::audio
