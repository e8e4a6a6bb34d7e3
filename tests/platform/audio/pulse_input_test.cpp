// The audio input against the private world's real sound server, whose default source "vmic"
// records what is played into the default sink "vspk".
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/guarded.h"
#include "platform/audio/audio_input.h"

namespace vormel::platform::audio {
namespace {

using std::chrono::milliseconds;

std::string output_of(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    ::pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

// A second source made default for one test: the monitor of an extra null sink.
class ExtraSource {
  public:
    ExtraSource(const std::string& name, const std::string& spec) : sink_(name) {
        module_ = output_of("pactl load-module module-null-sink sink_name=" + name + " " + spec);
        EXPECT_FALSE(module_.empty());
        EXPECT_EQ(run("pactl set-default-source " + name + ".monitor"), 0);
    }
    ~ExtraSource() {
        run("pactl set-default-source vmic");
        if (!module_.empty())
            run("pactl unload-module " + module_);
    }
    const std::string& sink() const { return sink_; }

  private:
    std::string sink_;
    std::string module_;
};

struct Heard {
    std::vector<std::size_t> frames_per_buffer;
    double sum_squares = 0;
    std::size_t samples = 0;
};

TEST(PulseInput, DefaultDeviceIsTheDefaultSourceWithItsOwnSampleSpec) {
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->channels, 1);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_EQ(config->sample_format, SampleFormat::I16);
    EXPECT_EQ(config->format_name, "s16le");
}

struct SpecCase {
    const char* spec;
    std::uint16_t channels;
    std::uint32_t rate;
    SampleFormat format;
    const char* name;
};

TEST(PulseInput, OtherSourcesReportTheirFormatsByTheServersNames) {
    const SpecCase cases[] = {
        {"format=float32le rate=44100 channels=2", 2, 44100, SampleFormat::F32, "float32le"},
        {"format=s32le rate=16000 channels=1", 1, 16000, SampleFormat::Unsupported, "s32le"},
        {"format=u8 rate=8000 channels=1", 1, 8000, SampleFormat::Unsupported, "u8"},
        {"format=s16be rate=22050 channels=2", 2, 22050, SampleFormat::I16, "s16be"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spec);
        ExtraSource source("extra", c.spec);
        auto device = default_host()->default_input_device();
        ASSERT_NE(device, nullptr);
        const auto config = device->default_input_config();
        ASSERT_TRUE(config.has_value()) << config.error();
        EXPECT_EQ(config->channels, c.channels);
        EXPECT_EQ(config->sample_rate, c.rate);
        EXPECT_EQ(config->sample_format, c.format);
        EXPECT_EQ(config->format_name, c.name);
    }
}

// What is played into the sink arrives at the level it was played, in buffers of 10 ms: the
// segmenter decides per buffer, so their size must not follow the server's whims.
TEST(PulseInput, StreamDeliversThePlayedSoundInShortBuffers) {
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value());
    Guarded<Heard> heard;
    DataCallback<std::int16_t> on_data = [&heard](std::span<const std::int16_t> data) {
        auto h = heard.lock_ignoring_poison();
        h->frames_per_buffer.push_back(data.size());
        for (const auto x : data)
            h->sum_squares += double(x) * double(x);
        h->samples += data.size();
    };
    auto stream = device->build_input_stream(*config, on_data, [](const std::string&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_TRUE(heard.lock_ignoring_poison()->frames_per_buffer.empty()) << "built stopped";
    ASSERT_TRUE((*stream)->play().has_value());
    // One second of a full-scale-half square wave at 48 kHz: rms 16384.
    ASSERT_EQ(run("sox -n -r 48000 -c 1 -b 16 -e signed -t raw - synth 1 square 200 vol 0.5 | "
                  "pacat --playback -d vspk --format=s16le --rate=48000 --channels=1"),
              0);
    std::this_thread::sleep_for(milliseconds(200));
    stream->reset();

    const auto h = heard.lock_ignoring_poison();
    ASSERT_FALSE(h->frames_per_buffer.empty());
    EXPECT_GE(h->samples, 48000u);
    auto sizes = h->frames_per_buffer;
    std::sort(sizes.begin(), sizes.end());
    const std::size_t median = sizes[sizes.size() / 2];
    std::printf("buffers: %zu, frames per buffer: min %zu median %zu max %zu\n", sizes.size(),
                sizes.front(), median, sizes.back());
    // 10 ms buffers whatever pieces the server pushed (its own default fragment is 2 s).
    EXPECT_EQ(sizes.front(), 480u);
    EXPECT_EQ(sizes.back(), 480u);
    const double rms = std::sqrt(h->sum_squares / double(h->samples));
    EXPECT_GT(rms, 16384.0 * 0.5);  // the one second of tone inside a longer recording
}

TEST(PulseInput, StereoFloatSourceDeliversInterleavedFloats) {
    ExtraSource source("stereo", "format=float32le rate=44100 channels=2");
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value());
    Guarded<Heard> heard;
    DataCallback<float> on_data = [&heard](std::span<const float> data) {
        auto h = heard.lock_ignoring_poison();
        h->frames_per_buffer.push_back(data.size());
        for (const auto x : data)
            h->sum_squares += double(x) * double(x);
        h->samples += data.size();
    };
    auto stream = device->build_input_stream(*config, on_data, [](const std::string&) {});
    ASSERT_TRUE(stream.has_value()) << stream.error();
    ASSERT_TRUE((*stream)->play().has_value());
    ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 -e signed -t raw - synth 0.5 square 300 vol 0.25 | "
                  "pacat --playback -d stereo --format=s16le --rate=44100 --channels=2"),
              0);
    std::this_thread::sleep_for(milliseconds(200));
    stream->reset();
    const auto h = heard.lock_ignoring_poison();
    for (const auto n : h->frames_per_buffer)
        ASSERT_EQ(n, 2u * 441u);  // 10 ms of frames
    EXPECT_GE(h->samples, 44100u);
    EXPECT_GT(std::sqrt(h->sum_squares / double(h->samples)), 0.25 * 0.5);
}

// A stream that the server kills is reported once through the error callback; dropping it
// afterwards is clean.
TEST(PulseInput, KilledStreamReportsThroughTheErrorCallback) {
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    const auto config = device->default_input_config();
    ASSERT_TRUE(config.has_value());
    Guarded<std::vector<std::string>> errors;
    auto stream = device->build_input_stream(
        *config, DataCallback<std::int16_t>([](std::span<const std::int16_t>) {}),
        [&errors](const std::string& e) { errors.lock_ignoring_poison()->push_back(e); });
    ASSERT_TRUE(stream.has_value());
    ASSERT_TRUE((*stream)->play().has_value());
    // Ours is the one client stream; the remap source has a source output of its own.
    const std::string index =
        output_of("pactl list short source-outputs | grep protocol-native | cut -f1 | head -n1");
    ASSERT_FALSE(index.empty());
    ASSERT_EQ(run("pacmd kill-source-output " + index), 0);
    for (int i = 0; i < 200 && errors.lock_ignoring_poison()->empty(); ++i) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    stream->reset();
    EXPECT_EQ(*errors.lock_ignoring_poison(), std::vector<std::string>{"Entity killed"});
}

TEST(PulseInput, NoReachableServerMeansNoDefaultDevice) {
    const char* saved = std::getenv("PULSE_SERVER");
    const std::string keep = saved != nullptr ? saved : "";
    ::setenv("PULSE_SERVER", "unix:/nonexistent/vormel-no-server", 1);
    auto device = default_host()->default_input_device();
    if (saved != nullptr) {
        ::setenv("PULSE_SERVER", keep.c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
    EXPECT_EQ(device, nullptr);
    EXPECT_NE(default_host()->default_input_device(), nullptr);  // the real server again
}

// A device whose source vanished between opening and reading its configuration.
TEST(PulseInput, SourceGoneBeforeTheConfigIsRead) {
    auto source = std::make_unique<ExtraSource>("fleeting", "rate=48000 channels=1");
    auto device = default_host()->default_input_device();
    ASSERT_NE(device, nullptr);
    source.reset();
    const auto config = device->default_input_config();
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error(), "No such entity");
}

}  // namespace
}  // namespace vormel::platform::audio
