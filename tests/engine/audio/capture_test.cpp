#include "engine/audio/capture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/fake_input.h"

namespace vormel::engine::audio {
namespace {

namespace pa = platform::audio;
using std::chrono::milliseconds;

std::shared_ptr<pa::FakeHost> fake(pa::FakeDeviceOptions options) {
    return std::make_shared<pa::FakeHost>(std::move(options));
}

// Everything left in the channel; fails the test if it does not close in time.
std::vector<AudioChunk> drain_until_closed(ChunkReceiver& receiver) {
    std::vector<AudioChunk> chunks;
    for (;;) {
        bool closed = false;
        auto chunk = receiver.recv_for(milliseconds(5000), &closed);
        if (chunk) {
            chunks.push_back(std::move(*chunk));
            continue;
        }
        EXPECT_TRUE(closed) << "the chunk channel did not close";
        return chunks;
    }
}

// Starts on the fake, lets it play everything, stops, joins and returns what arrived.
std::vector<AudioChunk> capture_all(const std::shared_ptr<pa::FakeHost>& host) {
    auto started = StreamingCapture::start(host);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().detail());
    if (!started)
        return {};
    auto& [capture, receiver] = *started;
    EXPECT_TRUE(host->wait_until_played());
    capture.raise_stop();
    EXPECT_TRUE(capture.join().has_value());
    return drain_until_closed(receiver);
}

constexpr float kTop = 32767.0f / 32768.0f;

struct ConversionCase {
    const char* name;
    pa::InputConfig config;
    pa::FakeBuffer buffer;
    std::vector<float> expected;
};

// Every buffer becomes one chunk at the configuration's rate: integer samples scaled by 2^-15,
// frames averaged over the channel count, a short trailing group divided by that count too.
TEST(CaptureDataCallback, ConvertsAndMixesDownEveryFormatThroughTheDevice) {
    using I16 = std::vector<std::int16_t>;
    using U16 = std::vector<std::uint16_t>;
    using F32 = std::vector<float>;
    const ConversionCase cases[] = {
        {"i16 mono",
         {1, 48000, pa::SampleFormat::I16, "s16le"},
         I16{-32768, 0, 16384, 32767, -1},
         {-1.0f, 0.0f, 0.5f, kTop, -1.0f / 32768.0f}},
        {"u16 mono",
         {1, 16000, pa::SampleFormat::U16, "u16le"},
         U16{32768, 0, 65535, 49152, 16384},
         {0.0f, -1.0f, kTop, 0.5f, -0.5f}},
        {"f32 mono passes through",
         {1, 44100, pa::SampleFormat::F32, "float32le"},
         F32{0.25f, -0.75f, 1.5f, -2.0f},
         {0.25f, -0.75f, 1.5f, -2.0f}},
        {"f32 stereo, 5 samples",
         {2, 44100, pa::SampleFormat::F32, "float32le"},
         F32{0.25f, 0.5f, -0.125f, 0.75f, 0.375f},
         {0.375f, 0.3125f, 0.1875f}},
        {"i16 stereo",
         {2, 48000, pa::SampleFormat::I16, "s16le"},
         I16{16384, -16384, 32767, 32767, -32768, -32768},
         {0.0f, kTop, -1.0f}},
        {"u16 stereo, 5 samples",
         {2, 11025, pa::SampleFormat::U16, "u16le"},
         U16{32768, 0, 65535, 65535, 0},
         {-0.5f, kTop, -0.5f}},
        {"i16 three channels, 7 samples",
         {3, 32000, pa::SampleFormat::I16, "s16le"},
         I16{3 * 4096, 3 * 4096, 3 * 4096, 8192, -8192, 0, 24576},
         {0.375f, 0.0f, 0.25f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pa::FakeDeviceOptions options;
        options.config = c.config;
        options.buffers = {c.buffer};
        const auto chunks = capture_all(fake(options));
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].sample_rate, c.config.sample_rate);
        EXPECT_EQ(chunks[0].samples, c.expected);
    }
}

TEST(CaptureDataCallback, EmptyBufferSendsNothing) {
    pa::FakeDeviceOptions options;
    options.config = {2, 48000, pa::SampleFormat::I16, "s16le"};
    options.buffers = {std::vector<std::int16_t>{}, std::vector<std::int16_t>{100, 100},
                       std::vector<std::int16_t>{}};
    const auto chunks = capture_all(fake(options));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].samples.size(), 1u);
}

TEST(CaptureDataCallback, GoneReceiverDropsTheChunkWithoutHarm) {
    auto channel = make_channel<AudioChunk>(kChunkChannelCapacity);
    { auto gone = std::move(channel.second); }
    const std::vector<float> samples{0.5f, 0.25f};
    capture_data_callback(std::span<const float>(samples), channel.first, 1, 48000);
    EXPECT_EQ(channel.first.try_send(AudioChunk{{1.0f}, 1}), SendResult::Disconnected);
}

// A session thread that cannot keep up loses the newest buffers, never the oldest, and the
// audio thread is never held up.
TEST(StreamingCapture, FullChannelKeepsTheFirst2048Chunks) {
    pa::FakeDeviceOptions options;
    options.config = {1, 48000, pa::SampleFormat::F32, "float32le"};
    for (int i = 0; i < 2100; ++i)
        options.buffers.push_back(std::vector<float>{float(i)});
    const auto chunks = capture_all(fake(options));
    ASSERT_EQ(chunks.size(), 2048u);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        ASSERT_EQ(chunks[i].samples, std::vector<float>{float(i)}) << i;
    }
}

struct FailureCase {
    const char* name;
    pa::FakeDeviceOptions options;
    std::string text;
};

TEST(StreamingCapture, StartFailuresCarryTheirTexts) {
    auto with = [](auto change) {
        pa::FakeDeviceOptions options;
        change(options);
        return options;
    };
    const FailureCase cases[] = {
        {"no device", with([](auto& o) { o.has_device = false; }), "no default input device"},
        {"a server that does not answer", with([](auto& o) {
             o.has_device = false;
             o.unanswered = true;
         }),
         "no default input device: the sound server did not answer within 5 seconds"},
        {"config", with([](auto& o) { o.config_error = "Connection terminated"; }),
         "default input config: Connection terminated"},
        {"format", with([](auto& o) {
             o.config = {2, 44100, pa::SampleFormat::Unsupported, "s32le"};
         }),
         "unsupported input sample format s32le"},
        {"build", with([](auto& o) { o.build_error = "Too large"; }),
         "build input stream: Too large"},
        {"play", with([](auto& o) { o.play_error = "Entity killed"; }),
         "play stream: Entity killed"},
        {"crash", with([](auto& o) { o.throw_on_open = true; }),
         "capture thread exited before startup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto host = fake(c.options);
        const auto started = StreamingCapture::start(host);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().kind(), EngineError::Kind::CaptureFailed);
        EXPECT_EQ(started.error().kind_str(), "mic");
        EXPECT_EQ(started.error().detail(), c.text);
        // A stream that was built but never started is dropped too.
        EXPECT_EQ(host->streams_alive(), 0);
    }
}

TEST(StreamingCapture, StopFlagEndsTheThreadDropsTheStreamAndOnlyThenClosesTheChannel) {
    pa::FakeDeviceOptions options;
    options.buffers = {std::vector<std::int16_t>(480, 1000)};
    options.repeat = true;
    options.interval = std::chrono::microseconds(2000);
    auto host = fake(options);
    auto started = StreamingCapture::start(host);
    ASSERT_TRUE(started.has_value());
    auto& [capture, receiver] = *started;

    ASSERT_TRUE(receiver.recv_for(milliseconds(5000)).has_value());
    std::this_thread::sleep_for(milliseconds(60));  // three polls of the flag go by
    EXPECT_FALSE(receiver.senders_gone());
    EXPECT_EQ(host->streams_alive(), 1);

    const auto before = std::chrono::steady_clock::now();
    capture.raise_stop();
    ASSERT_TRUE(capture.join().has_value());
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(2));  // 20 ms polling plus teardown, generously
    EXPECT_EQ(host->streams_alive(), 0);
    EXPECT_TRUE(receiver.senders_gone());
    const auto rest = drain_until_closed(receiver);
    EXPECT_EQ(host->streams_built(), 1);
}

TEST(StreamingCapture, DroppingTheHandleStopsAndJoins) {
    pa::FakeDeviceOptions options;
    options.buffers = {std::vector<std::int16_t>(480, 0)};
    options.repeat = true;
    options.interval = std::chrono::microseconds(1000);
    auto host = fake(options);
    auto started = StreamingCapture::start(host);
    ASSERT_TRUE(started.has_value());
    auto receiver = std::move(started->second);
    { auto dropped = std::move(started->first); }
    EXPECT_EQ(host->streams_alive(), 0);
    EXPECT_TRUE(receiver.senders_gone());
    drain_until_closed(receiver);
}

TEST(StreamingCapture, SecondJoinFindsTheHandleTaken) {
    auto host = fake({});
    auto started = StreamingCapture::start(host);
    ASSERT_TRUE(started.has_value());
    StreamingCapture moved = std::move(started->first);
    moved.raise_stop();
    EXPECT_TRUE(moved.join().has_value());
    const auto again = moved.join();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), EngineError::capture_failed("capture already taken"));
    // The moved-from handle holds no thread either.
    const auto empty = started->first.join();
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().detail(), "capture already taken");
}

// A failing stream is only reported: the capture thread keeps waiting for its flag and ends
// normally.
TEST(StreamingCapture, StreamErrorIsLoggedAndTheCaptureGoesOn) {
    pa::FakeDeviceOptions options;
    options.buffers = {std::vector<std::int16_t>(4, 8192)};
    options.stream_errors = {"Entity killed"};
    auto host = fake(options);
    testing::internal::CaptureStderr();
    auto started = StreamingCapture::start(host);
    ASSERT_TRUE(started.has_value());
    auto& [capture, receiver] = *started;
    ASSERT_TRUE(host->wait_until_played());
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_FALSE(receiver.senders_gone());
    capture.raise_stop();
    const auto joined = capture.join();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(joined.has_value());
    EXPECT_EQ(err, "[engine::capture] stream error: Entity killed\n");
    EXPECT_EQ(drain_until_closed(receiver).size(), 1u);
}

}  // namespace
}  // namespace vormel::engine::audio
