// vormel-asr-probe MODE ENCODER DECODER JOINER TOKENS [BPE_VOCAB]
// Loads the model files as the application would and decodes a short clip. Exit status 0 means
// they load; anything else (including the library ending this process) means they do not.
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine/asr/binding.h"
#include "engine/asr/load_check.h"

int main(int argc, char** argv) {
    using namespace vormel::engine::asr;
    const auto plan = plan_from_arguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!plan) {
        vormel::log_line(
            "usage: vormel-asr-probe greedy|hotwords ENCODER DECODER JOINER TOKENS [BPE_VOCAB]");
        return 64;
    }
    const RecognizerHandle recognizer = create_recognizer(*plan);
    if (!recognizer)
        return 2;
    // Half a second of a quiet tone: enough to run the front end, encoder and decoders once.
    std::vector<float> clip(kSampleRate / 2);
    for (std::size_t i = 0; i < clip.size(); ++i) {
        clip[i] = 0.05f * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) /
                                   static_cast<float>(kSampleRate));
    }
    if (!decode_samples(recognizer.get(), clip, {}))
        return 3;
    return 0;
}
