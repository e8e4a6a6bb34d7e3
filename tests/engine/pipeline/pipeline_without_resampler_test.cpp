// Run with a libsoxr that lacks soxr_create ahead of the system's: a segment that needs
// resampling fails as a capture error instead of reaching the recognizer at the wrong rate.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/pipeline/pipeline.h"
#include "engine/session/session.h"
#include "engine/support/engine_world.h"
#include "engine/support/phase.h"

namespace {

using engine_world::World;
using vormel::engine::EnginePhase;
using vormel::engine::pipeline::handle_segment;
using vormel::engine::segmenter::RawSegment;
using vormel::engine::segmenter::SessionSummary;

std::vector<float> tone(std::size_t n, std::uint32_t rate) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = 0.1f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                               static_cast<float>(rate));
    return s;
}

TEST(PipelineWithoutResampler, A48kHzSegmentFailsTheDictationAndNothingIsDecoded) {
    World world(engine_world::microphone(0));
    vormel::testing::enter_phase(*world.state->phase, EnginePhase::Recording);
    const vormel::engine::pipeline::StreamingContext context{
        .app = *world.app,
        .text = {},
        .vocabulary = {},
        .recognizer = world.state->slots().recognizer,
        .phase = world.state->phase,
        .permissions = world.permissions,
        .keyboard = world.keyboard,
        .recognizers = world.recognizers,
        .keyboard_wait = std::chrono::milliseconds(300)};
    SessionSummary summary;
    handle_segment(context, RawSegment{tone(48000, 48000), 48000}, summary);
    world.backend->run_pending();
    const std::string message =
        "cannot resample captured audio: cannot load libsoxr.so.0: missing soxr_create";
    EXPECT_EQ(world.shell->events(),
              std::vector<std::string>{
                  R"(event engine://state {"phase":"error","kind":"mic","message":")" + message +
                  R"("})"});
    ASSERT_TRUE(summary.last_segment_error.has_value());
    EXPECT_EQ(summary.last_segment_error->message, message);
    EXPECT_EQ(summary.last_segment_error->kind, "mic");
    EXPECT_EQ(world.recognizers->shared->decodes, 0);

    // Audio already at 16 kHz needs no resampler and is still recognised.
    handle_segment(context, RawSegment{tone(16000, 16000), 16000}, summary);
    world.backend->run_pending();
    EXPECT_EQ(world.recognizers->shared->decodes, 1);
}

}  // namespace
