// The audio input on the sound server through libpulse, driven by a threaded mainloop: every
// callback below runs on the mainloop's thread with its lock held.
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/audio/audio_input.h"
#include "platform/audio/pulse_functions.h"

namespace vormel::platform::audio {
namespace {

// One device buffer is 10 ms of frames. The server's own default fragment for record streams is
// 2 s, far too coarse for decisions made per buffer, and what it actually pushes comes in pieces
// of any size.
constexpr pa_usec_t kFragmentUsec = 10 * PA_USEC_PER_MSEC;

// Only reached through a connection, which is made only once the functions are bound.
const PulseFunctions& pa() {
    return **pulse();
}

class MainloopLock {
  public:
    explicit MainloopLock(pa_threaded_mainloop* loop) : loop_(loop) {
        pa().pa_threaded_mainloop_lock(loop_);
    }
    ~MainloopLock() { pa().pa_threaded_mainloop_unlock(loop_); }
    MainloopLock(const MainloopLock&) = delete;
    MainloopLock& operator=(const MainloopLock&) = delete;

  private:
    pa_threaded_mainloop* loop_;
};

// A bound on one wait for the server, rung on the mainloop's own thread. Made and destroyed with
// the mainloop locked. A server that is stopped or hung still accepts the connection and then
// never answers; without this the waiter would sleep until libpulse's own half-minute limit.
class Alarm {
  public:
    explicit Alarm(pa_threaded_mainloop* loop)
        : loop_(loop), api_(pa().pa_threaded_mainloop_get_api(loop)) {
        timeval when{};
        gettimeofday(&when, nullptr);
        when.tv_sec += static_cast<time_t>(kAnswerLimit.count());
        event_ = api_->time_new(api_, &when, &Alarm::ring, this);
    }
    ~Alarm() {
        if (event_ != nullptr)
            api_->time_free(event_);
    }
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    bool rang() const { return rang_; }

  private:
    static void ring(pa_mainloop_api*, pa_time_event*, const timeval*, void* user) {
        auto* self = static_cast<Alarm*>(user);
        self->rang_ = true;
        pa().pa_threaded_mainloop_signal(self->loop_, 0);
    }

    pa_threaded_mainloop* loop_;
    pa_mainloop_api* api_;
    pa_time_event* event_ = nullptr;
    bool rang_ = false;
};

enum class Answer { Done, Failed, Silent };

struct OperationUnref {
    void operator()(pa_operation* op) const { pa().pa_operation_unref(op); }
};
using Operation = std::unique_ptr<pa_operation, OperationUnref>;

// A connection to the sound server: a threaded mainloop with one context on it.
class Connection {
  public:
    // Fails when no server can be reached (none running, refused, or it failed while
    // connecting), or when it does not answer within kAnswerLimit.
    static std::expected<std::shared_ptr<Connection>, NoInputDevice> open() {
        const auto unreachable = std::unexpected(NoInputDevice{false, "no default input device"});
        if (!pulse())
            return unreachable;
        auto conn = std::shared_ptr<Connection>(new Connection());
        conn->loop_ = pa().pa_threaded_mainloop_new();
        if (conn->loop_ == nullptr)
            return unreachable;
        conn->context_ =
            pa().pa_context_new(pa().pa_threaded_mainloop_get_api(conn->loop_), "Vormel");
        if (conn->context_ == nullptr)
            return unreachable;
        pa().pa_context_set_state_callback(conn->context_, &Connection::on_state, conn->loop_);
        // A dictation app must not start a sound server of its own.
        if (pa().pa_context_connect(conn->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return unreachable;
        }
        if (pa().pa_threaded_mainloop_start(conn->loop_) < 0)
            return unreachable;
        conn->started_ = true;
        MainloopLock lock(conn->loop_);
        const Alarm alarm(conn->loop_);
        for (;;) {
            const pa_context_state_t state = pa().pa_context_get_state(conn->context_);
            if (state == PA_CONTEXT_READY)
                return conn;
            if (!PA_CONTEXT_IS_GOOD(state))
                return unreachable;
            if (alarm.rang())
                return std::unexpected(NoInputDevice{true, silent_device()});
            pa().pa_threaded_mainloop_wait(conn->loop_);
        }
    }

    static std::string silent_device() {
        return "no default input device: " + std::string(kNoAnswer);
    }

    ~Connection() {
        if (started_) {
            {
                MainloopLock lock(loop_);
                pa().pa_context_set_state_callback(context_, nullptr, nullptr);
                pa().pa_context_disconnect(context_);
            }
            pa().pa_threaded_mainloop_stop(loop_);
        }
        if (context_ != nullptr)
            pa().pa_context_unref(context_);
        if (loop_ != nullptr)
            pa().pa_threaded_mainloop_free(loop_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    pa_threaded_mainloop* loop() const { return loop_; }
    pa_context* context() const { return context_; }
    // The description of the context's last failure. Call with the mainloop locked.
    std::string last_error() const { return pa().pa_strerror(pa().pa_context_errno(context_)); }

    // Waits, with the mainloop locked, until `op` has finished or kAnswerLimit has passed.
    Answer wait(pa_operation* raw) const {
        if (raw == nullptr)
            return Answer::Failed;
        Operation op(raw);
        const Alarm alarm(loop_);
        while (pa().pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
            if (alarm.rang()) {
                // Its callback must not run later against a query that is gone.
                pa().pa_operation_cancel(op.get());
                return Answer::Silent;
            }
            pa().pa_threaded_mainloop_wait(loop_);
        }
        return pa().pa_operation_get_state(op.get()) == PA_OPERATION_DONE ? Answer::Done
                                                                          : Answer::Failed;
    }
    // The description of a wait that did not end in Done. Call with the mainloop locked.
    std::string failure(Answer answer) const {
        return answer == Answer::Silent ? std::string(kNoAnswer) : last_error();
    }

  private:
    Connection() = default;
    // Wakes every waiter: a context that fails also cancels the operations they wait for.
    static void on_state(pa_context*, void* loop) {
        pa().pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
};

struct SourceQuery {
    pa_threaded_mainloop* loop;
    bool found = false;
    pa_sample_spec spec{};
    pa_channel_map map{};
};

void on_source_info(pa_context*, const pa_source_info* info, int eol, void* user) {
    auto* query = static_cast<SourceQuery*>(user);
    if (eol == 0 && info != nullptr) {
        query->found = true;
        query->spec = info->sample_spec;
        query->map = info->channel_map;
    }
    if (eol != 0)
        pa().pa_threaded_mainloop_signal(query->loop, 0);
}

struct ServerQuery {
    pa_threaded_mainloop* loop;
    std::string default_source;
};

void on_server_info(pa_context*, const pa_server_info* info, void* user) {
    auto* query = static_cast<ServerQuery*>(user);
    if (info != nullptr && info->default_source_name != nullptr) {
        query->default_source = info->default_source_name;
    }
    pa().pa_threaded_mainloop_signal(query->loop, 0);
}

struct SuccessQuery {
    pa_threaded_mainloop* loop;
    int success = 0;
};

void on_success(pa_stream*, int success, void* user) {
    auto* query = static_cast<SuccessQuery*>(user);
    query->success = success;
    pa().pa_threaded_mainloop_signal(query->loop, 0);
}

SampleFormat format_kind(pa_sample_format_t format) {
    switch (format) {
        case PA_SAMPLE_S16LE:
        case PA_SAMPLE_S16BE:
            return SampleFormat::I16;
        case PA_SAMPLE_FLOAT32LE:
        case PA_SAMPLE_FLOAT32BE:
            return SampleFormat::F32;
        default:
            return SampleFormat::Unsupported;
    }
}

// Streams are opened in native byte order; the server swaps bytes for a foreign-endian source.
std::optional<pa_sample_format_t> native_format(SampleFormat format) {
    switch (format) {
        case SampleFormat::I16:
            return PA_SAMPLE_S16NE;
        case SampleFormat::F32:
            return PA_SAMPLE_FLOAT32NE;
        case SampleFormat::U16:
        case SampleFormat::Unsupported:
            return std::nullopt;
    }
    return std::nullopt;
}

class PulseStream final : public InputStream {
  public:
    PulseStream(std::shared_ptr<Connection> conn, AnyDataCallback data, ErrorCallback error)
        : conn_(std::move(conn)), data_(std::move(data)), error_(std::move(error)) {}

    ~PulseStream() override {
        if (stream_ == nullptr)
            return;
        MainloopLock lock(conn_->loop());
        // Under the lock no callback is running; after this none can start.
        pa().pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa().pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa().pa_stream_disconnect(stream_);
        pa().pa_stream_unref(stream_);
    }
    PulseStream(const PulseStream&) = delete;
    PulseStream& operator=(const PulseStream&) = delete;

    std::expected<void, std::string> connect(const std::string& source, const pa_sample_spec& spec,
                                             const pa_channel_map* map) {
        MainloopLock lock(conn_->loop());
        stream_ = pa().pa_stream_new(conn_->context(), "Vormel dictation", &spec, map);
        if (stream_ == nullptr)
            return std::unexpected(conn_->last_error());
        buffer_bytes_ = pa().pa_usec_to_bytes(kFragmentUsec, &spec);
        if (buffer_bytes_ == 0)
            buffer_bytes_ = pa().pa_frame_size(&spec);
        pa().pa_stream_set_state_callback(stream_, &PulseStream::on_state, this);
        pa().pa_stream_set_read_callback(stream_, &PulseStream::on_read, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.tlength = static_cast<std::uint32_t>(-1);
        attr.prebuf = static_cast<std::uint32_t>(-1);
        attr.minreq = static_cast<std::uint32_t>(-1);
        attr.fragsize = static_cast<std::uint32_t>(buffer_bytes_);
        const auto flags =
            static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY);
        if (const int rc = pa().pa_stream_connect_record(stream_, source.c_str(), &attr, flags);
            rc < 0) {
            return std::unexpected(std::string(pa().pa_strerror(rc)));
        }
        const Alarm alarm(conn_->loop());
        for (;;) {
            const pa_stream_state_t state = pa().pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                return std::unexpected(conn_->last_error());
            if (alarm.rang())
                return std::unexpected(std::string(kNoAnswer));
            pa().pa_threaded_mainloop_wait(conn_->loop());
        }
        established_ = true;
        return {};
    }

    std::expected<void, std::string> play() override {
        MainloopLock lock(conn_->loop());
        if (pa().pa_stream_get_state(stream_) != PA_STREAM_READY) {
            return std::unexpected(conn_->last_error());
        }
        SuccessQuery query{conn_->loop()};
        const Answer answer = conn_->wait(pa().pa_stream_cork(stream_, 0, &on_success, &query));
        if (answer != Answer::Done)
            return std::unexpected(conn_->failure(answer));
        if (query.success == 0)
            return std::unexpected(conn_->last_error());
        return {};
    }

  private:
    static void on_state(pa_stream* stream, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        pa().pa_threaded_mainloop_signal(self->conn_->loop(), 0);
        // Failures while connecting are the builder's to report.
        if (self->established_ && !self->failed_ &&
            pa().pa_stream_get_state(stream) == PA_STREAM_FAILED) {
            self->failed_ = true;
            if (self->error_)
                self->error_(self->conn_->last_error());
        }
    }

    static void on_read(pa_stream* stream, std::size_t, void* user) {
        auto* self = static_cast<PulseStream*>(user);
        for (;;) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (pa().pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
                return;
            // A hole (data lost by the server) carries no samples.
            if (data != nullptr)
                self->deliver(static_cast<const std::byte*>(data), bytes);
            pa().pa_stream_drop(stream);
        }
    }

    // The server hands over whatever it has, down to single frames; the device's buffers are
    // assembled here from those pieces, each exactly one fragment of whole frames.
    void deliver(const std::byte* bytes, std::size_t size) {
        pending_.insert(pending_.end(), bytes, bytes + size);
        std::size_t used = 0;
        while (pending_.size() - used >= buffer_bytes_) {
            std::visit([&](const auto& callback) { deliver_as(callback, pending_.data() + used); },
                       data_);
            used += buffer_bytes_;
        }
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    }

    template <class T>
    void deliver_as(const DataCallback<T>& callback, const std::byte* bytes) {
        if (!callback)
            return;
        auto& samples = std::get<std::vector<T>>(scratch_);
        samples.resize(buffer_bytes_ / sizeof(T));
        std::memcpy(samples.data(), bytes, buffer_bytes_);
        callback(std::span<const T>(samples));
    }

    std::shared_ptr<Connection> conn_;  // first: outlives the stream it carries
    AnyDataCallback data_;
    ErrorCallback error_;
    pa_stream* stream_ = nullptr;
    bool established_ = false;
    bool failed_ = false;
    std::size_t buffer_bytes_ = 0;
    std::vector<std::byte> pending_;
    std::tuple<std::vector<std::int16_t>, std::vector<std::uint16_t>, std::vector<float>> scratch_;
};

class PulseDevice final : public InputDevice {
  public:
    PulseDevice(std::shared_ptr<Connection> conn, std::string source)
        : conn_(std::move(conn)), source_(std::move(source)) {}

    std::expected<InputConfig, std::string> default_input_config() override {
        MainloopLock lock(conn_->loop());
        SourceQuery query{conn_->loop()};
        const Answer answer = conn_->wait(pa().pa_context_get_source_info_by_name(
            conn_->context(), source_.c_str(), &on_source_info, &query));
        if (answer != Answer::Done)
            return std::unexpected(conn_->failure(answer));
        if (!query.found)
            return std::unexpected(conn_->last_error());
        map_ = query.map;
        InputConfig config;
        config.channels = query.spec.channels;
        config.sample_rate = query.spec.rate;
        config.sample_format = format_kind(query.spec.format);
        config.format_name = pa().pa_sample_format_to_string(query.spec.format);
        return config;
    }

    std::expected<std::unique_ptr<InputStream>, std::string> build_input_stream(
        const InputConfig& config, AnyDataCallback data, ErrorCallback error) override {
        const auto format = native_format(config.sample_format);
        if (!format) {
            return std::unexpected("the sound server has no " + config.format_name + " streams");
        }
        const bool matches = (config.sample_format == SampleFormat::I16 && data.index() == 0) ||
                             (config.sample_format == SampleFormat::F32 && data.index() == 2);
        if (!matches)
            return std::unexpected(std::string("sample type does not match the format"));
        pa_sample_spec spec{};
        spec.format = *format;
        spec.rate = config.sample_rate;
        spec.channels = static_cast<std::uint8_t>(config.channels);
        if (config.channels > PA_CHANNELS_MAX || pa().pa_sample_spec_valid(&spec) == 0) {
            return std::unexpected(std::string("invalid sample specification"));
        }
        // Keep the source's own channel positions so the server does not remix.
        const pa_channel_map* map = (map_ && map_->channels == spec.channels) ? &*map_ : nullptr;
        auto stream = std::make_unique<PulseStream>(conn_, std::move(data), std::move(error));
        if (auto connected = stream->connect(source_, spec, map); !connected) {
            return std::unexpected(connected.error());
        }
        return stream;
    }

  private:
    std::shared_ptr<Connection> conn_;
    std::string source_;
    std::optional<pa_channel_map> map_;
};

class PulseHost final : public Host {
  public:
    std::unique_ptr<InputDevice> default_input_device() override {
        auto found = find_default_input_device();
        return found ? std::move(*found) : nullptr;
    }

    std::expected<std::unique_ptr<InputDevice>, NoInputDevice> find_default_input_device()
        override {
        auto opened = Connection::open();
        if (!opened)
            return std::unexpected(opened.error());
        std::shared_ptr<Connection> conn = std::move(*opened);
        const auto none = [](Answer answer) {
            return answer == Answer::Silent ? NoInputDevice{true, Connection::silent_device()}
                                            : NoInputDevice{false, "no default input device"};
        };
        std::string source;
        {
            MainloopLock lock(conn->loop());
            ServerQuery server{conn->loop(), {}};
            if (const Answer answer = conn->wait(
                    pa().pa_context_get_server_info(conn->context(), &on_server_info, &server));
                answer != Answer::Done) {
                return std::unexpected(none(answer));
            }
            if (server.default_source.empty())
                return std::unexpected(none(Answer::Failed));
            // The server may name a default that no longer exists.
            SourceQuery query{conn->loop()};
            const Answer answer = conn->wait(pa().pa_context_get_source_info_by_name(
                conn->context(), server.default_source.c_str(), &on_source_info, &query));
            if (answer != Answer::Done || !query.found)
                return std::unexpected(none(answer));
            source = std::move(server.default_source);
        }
        return std::make_unique<PulseDevice>(std::move(conn), std::move(source));
    }
};

}  // namespace

std::shared_ptr<Host> default_host() {
    return std::make_shared<PulseHost>();
}

}  // namespace vormel::platform::audio
