// The pipeline and a whole dictation on the real sherpa-onnx with the generated fixture model
// (a TDT transducer like the real one): audible input is typed as "Hello world", hotwords reach
// the decoder, and a damaged model fails its segments while the dictation goes on.
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>

#include "engine/pipeline/pipeline.h"
#include "engine/session/session.h"
#include "engine/support/engine_world.h"
#include "engine/support/phase.h"
#include "model_download/store.h"
#include "support/temp_dir.h"

namespace {

using vormel::engine::EnginePhase;
using vormel::testing::enter_phase;
namespace fs = std::filesystem;
namespace store = vormel::model_download::store;
using engine_world::World;
using vormel::engine::pipeline::handle_segment;
using vormel::engine::segmenter::RawSegment;
using vormel::engine::segmenter::SessionSummary;

const fs::path kFixture = fs::path(VORMEL_FIXTURES_DIR) / "tiny-nemo-tdt";
const std::string kRefused = "sherpa create returned None (bad model paths / contract)";

// A private data and cache directory, a models root in it, and the fixture installed there under
// the default model id with a record of its real sizes.
class Installed : public testing::Environment {
  public:
    void SetUp() override {
        base.emplace("engine-fixture");
        ::setenv("XDG_CACHE_HOME", (*base / "cache").c_str(), 1);
        store::init(*base / "data");
        install();
    }
    void TearDown() override { base.reset(); }

    static fs::path dir() { return *store::models_root() / engine_world::kModelId(); }
    // Copies the fixture in (again) and records the files as they are now.
    static void install() {
        fs::create_directories(dir());
        for (const char* f :
             {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "bpe.vocab"})
            fs::copy_file(kFixture / f, dir() / f, fs::copy_options::overwrite_existing);
        record();
    }
    static void record() {
        store::Sentinel sentinel;
        sentinel.id = engine_world::kModelId();
        sentinel.version = "1";
        sentinel.completed_at = std::to_string(++installs);
        sentinel.model_type = "nemo_transducer";
        sentinel.features = {16000, 80, "per_feature"};
        for (const auto& [role, name] : {std::pair{"encoder", "encoder.onnx"},
                                         {"decoder", "decoder.onnx"},
                                         {"joiner", "joiner.onnx"},
                                         {"tokens", "tokens.txt"}})
            sentinel.files.push_back({role, name, fs::file_size(dir() / name), ""});
        ASSERT_TRUE(store::write_sentinel(dir(), sentinel).has_value());
    }
    static inline std::optional<vormel::testing::TempDir> base;
    static inline int installs = 0;
};

const auto* const kInstalled = testing::AddGlobalTestEnvironment(new Installed);

std::vector<float> tone(double seconds, std::uint32_t rate) {
    std::vector<float> s(static_cast<std::size_t>(seconds * rate));
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                               static_cast<float>(rate));
    return s;
}

// An engine on the real recognizer; microphone and keyboard are fakes.
struct RealWorld : World {
    explicit RealWorld(vormel::platform::audio::FakeDeviceOptions mic = engine_world::microphone(0))
        : World(std::move(mic), {}, false) {
        state->slots().recognizers = real;
    }
    vormel::engine::pipeline::StreamingContext context(std::vector<std::string> vocabulary = {}) {
        return {.app = *app,
                .text = {},
                .vocabulary = std::move(vocabulary),
                .recognizer = state->slots().recognizer,
                .phase = state->phase,
                .permissions = permissions,
                .keyboard = keyboard,
                .recognizers = real};
    }
    std::shared_ptr<vormel::engine::pipeline::RecognizerFactory> real =
        vormel::engine::pipeline::sherpa_recognizers(fs::path(VORMEL_ASR_PROBE));
};

TEST(PipelineOnTheFixture, A48kHzSegmentIsTypedAsHelloWorldAndHotwordsReachTheDecoder) {
    RealWorld world;
    vormel::testing::enter_phase(*world.state->phase, vormel::engine::EnginePhase::Recording);
    SessionSummary summary;
    handle_segment(world.context(), RawSegment{tone(1.0, 48000), 48000}, summary);
    EXPECT_EQ(world.keyboard->text(), "Hello world");
    handle_segment(world.context({"sherpa"}), RawSegment{tone(0.5, 44100), 44100}, summary);
    EXPECT_EQ(world.keyboard->text(), "Hello world Hello sherpa");
    EXPECT_EQ(summary.inserted, 2u);
    EXPECT_FALSE(summary.last_segment_error);
    world.backend->run_pending();
    const auto events = world.shell->events();
    EXPECT_EQ(events.back(), R"(event engine://state {"phase":"recording"})");
    world.state->phase->reset();
}

TEST(PipelineOnTheFixture, ADamagedModelFailsTheSegmentAndTheNextOneIsTypedOnceRepaired) {
    RealWorld world;
    vormel::testing::enter_phase(*world.state->phase, vormel::engine::EnginePhase::Recording);
    fs::resize_file(Installed::dir() / "encoder.onnx", 300);
    Installed::record();
    SessionSummary summary;
    testing::internal::CaptureStderr();
    handle_segment(world.context(), RawSegment{tone(1.0, 48000), 48000}, summary);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(summary.last_segment_error);
    EXPECT_EQ(summary.last_segment_error->message, kRefused);
    EXPECT_EQ(summary.last_segment_error->kind, "model");
    world.backend->run_pending();
    EXPECT_EQ(
        world.shell->events().back(),
        R"(event engine://state {"phase":"error","kind":"model","message":")" + kRefused + R"("})");

    Installed::install();
    handle_segment(world.context(), RawSegment{tone(1.0, 48000), 48000}, summary);
    EXPECT_EQ(world.keyboard->text(), "Hello world");
    EXPECT_EQ(summary.inserted, 1u);
    world.state->phase->reset();
}

TEST(DictationOnTheFixture, SpokenTwiceTypesTwiceAndEndsDone) {
    vormel::platform::audio::FakeDeviceOptions mic;
    mic.config = {1, 48000, vormel::platform::audio::SampleFormat::I16, "s16le"};
    for (int utterance = 0; utterance < 2; ++utterance) {
        for (int chunk = 0; chunk < 150; ++chunk) {  // 10 ms chunks: 0.5 s tone, 1 s silence
            std::vector<std::int16_t> samples(480, 0);
            if (chunk < 50) {
                for (std::size_t i = 0; i < samples.size(); ++i)
                    samples[i] = static_cast<std::int16_t>(
                        3000 *
                        std::sin(2.0 * 3.14159265 * 440.0 * double(chunk * 480 + i) / 48000.0));
            }
            mic.buffers.emplace_back(std::move(samples));
        }
    }
    RealWorld world(mic);
    ASSERT_TRUE(world.start().has_value());
    ASSERT_TRUE(world.host->wait_until_played());
    ASSERT_TRUE(world.stop().has_value());
    EXPECT_EQ(world.keyboard->text(), "Hello world Hello world");
    const auto events = world.shell->events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), R"(event engine://state {"phase":"done"})");
    EXPECT_EQ(vormel::engine::engine_status(*world.state),
              (vormel::engine::EngineStatus{true, true, false}));
}

}  // namespace
