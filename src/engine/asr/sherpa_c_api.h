// Our own declarations of the part of the sherpa-onnx C API (1.13.4) the engine calls. The library
// ships no header; the static_asserts below hold the layout to the one the binary was built with.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

using SherpaStr = const char*;

struct SherpaOnnxFeatureConfig {
    int32_t sample_rate;
    int32_t feature_dim;
};

struct SherpaOnnxOfflineTransducerModelConfig {
    SherpaStr encoder;
    SherpaStr decoder;
    SherpaStr joiner;
};

struct SherpaOnnxOfflineParaformerModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineNemoEncDecCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineWhisperModelConfig {
    SherpaStr encoder;
    SherpaStr decoder;
    SherpaStr language;
    SherpaStr task;
    int32_t tail_paddings;
    int32_t enable_token_timestamps;
    int32_t enable_segment_timestamps;
};

struct SherpaOnnxOfflineTdnnModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineSenseVoiceModelConfig {
    SherpaStr model;
    SherpaStr language;
    int32_t use_itn;
};

struct SherpaOnnxOfflineMoonshineModelConfig {
    SherpaStr preprocessor;
    SherpaStr encoder;
    SherpaStr uncached_decoder;
    SherpaStr cached_decoder;
    SherpaStr merged_decoder;
};

struct SherpaOnnxOfflineFireRedAsrModelConfig {
    SherpaStr encoder;
    SherpaStr decoder;
};

struct SherpaOnnxOfflineDolphinModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineZipformerCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineCanaryModelConfig {
    SherpaStr encoder;
    SherpaStr decoder;
    SherpaStr src_lang;
    SherpaStr tgt_lang;
    int32_t use_pnc;
};

struct SherpaOnnxOfflineWenetCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineOmnilingualAsrCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineMedAsrCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineFunASRNanoModelConfig {
    SherpaStr encoder_adaptor;
    SherpaStr llm;
    SherpaStr embedding;
    SherpaStr tokenizer;
    SherpaStr system_prompt;
    SherpaStr user_prompt;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    SherpaStr language;
    int32_t itn;
    SherpaStr hotwords;
};

struct SherpaOnnxOfflineFireRedAsrCtcModelConfig {
    SherpaStr model;
};

struct SherpaOnnxOfflineQwen3ASRModelConfig {
    SherpaStr conv_frontend;
    SherpaStr encoder;
    SherpaStr decoder;
    SherpaStr tokenizer;
    int32_t max_total_len;
    int32_t max_new_tokens;
    float temperature;
    float top_p;
    int32_t seed;
    SherpaStr hotwords;
};

struct SherpaOnnxOfflineCohereTranscribeModelConfig {
    SherpaStr encoder;
    SherpaStr decoder;
    SherpaStr language;
    int32_t use_punct;
    int32_t use_itn;
};

struct SherpaOnnxOfflineModelConfig {
    SherpaOnnxOfflineTransducerModelConfig transducer;
    SherpaOnnxOfflineParaformerModelConfig paraformer;
    SherpaOnnxOfflineNemoEncDecCtcModelConfig nemo_ctc;
    SherpaOnnxOfflineWhisperModelConfig whisper;
    SherpaOnnxOfflineTdnnModelConfig tdnn;
    SherpaStr tokens;
    int32_t num_threads;
    int32_t debug;
    SherpaStr provider;
    SherpaStr model_type;
    SherpaStr modeling_unit;
    SherpaStr bpe_vocab;
    SherpaStr telespeech_ctc;
    SherpaOnnxOfflineSenseVoiceModelConfig sense_voice;
    SherpaOnnxOfflineMoonshineModelConfig moonshine;
    SherpaOnnxOfflineFireRedAsrModelConfig fire_red_asr;
    SherpaOnnxOfflineDolphinModelConfig dolphin;
    SherpaOnnxOfflineZipformerCtcModelConfig zipformer_ctc;
    SherpaOnnxOfflineCanaryModelConfig canary;
    SherpaOnnxOfflineWenetCtcModelConfig wenet_ctc;
    SherpaOnnxOfflineOmnilingualAsrCtcModelConfig omnilingual;
    SherpaOnnxOfflineMedAsrCtcModelConfig medasr;
    SherpaOnnxOfflineFunASRNanoModelConfig funasr_nano;
    SherpaOnnxOfflineFireRedAsrCtcModelConfig fire_red_asr_ctc;
    SherpaOnnxOfflineQwen3ASRModelConfig qwen3_asr;
    SherpaOnnxOfflineCohereTranscribeModelConfig cohere_transcribe;
};

struct SherpaOnnxOfflineLMConfig {
    SherpaStr model;
    float scale;
};

struct SherpaOnnxHomophoneReplacerConfig {
    SherpaStr dict_dir;
    SherpaStr lexicon;
    SherpaStr rule_fsts;
};

struct SherpaOnnxOfflineRecognizerConfig {
    SherpaOnnxFeatureConfig feat_config;
    SherpaOnnxOfflineModelConfig model_config;
    SherpaOnnxOfflineLMConfig lm_config;
    SherpaStr decoding_method;
    int32_t max_active_paths;
    SherpaStr hotwords_file;
    float hotwords_score;
    SherpaStr rule_fsts;
    SherpaStr rule_fars;
    float blank_penalty;
    SherpaOnnxHomophoneReplacerConfig hr;
};

struct SherpaOnnxOfflineRecognizer;
struct SherpaOnnxOfflineStream;

const char* SherpaOnnxGetVersionStr(void);
const char* SherpaOnnxGetGitSha1(void);

const SherpaOnnxOfflineRecognizer* SherpaOnnxCreateOfflineRecognizer(
    const SherpaOnnxOfflineRecognizerConfig* config);
void SherpaOnnxDestroyOfflineRecognizer(const SherpaOnnxOfflineRecognizer* recognizer);

const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStream(
    const SherpaOnnxOfflineRecognizer* recognizer);
const SherpaOnnxOfflineStream* SherpaOnnxCreateOfflineStreamWithHotwords(
    const SherpaOnnxOfflineRecognizer* recognizer, const char* hotwords);
void SherpaOnnxDestroyOfflineStream(const SherpaOnnxOfflineStream* stream);

void SherpaOnnxAcceptWaveformOffline(const SherpaOnnxOfflineStream* stream, int32_t sample_rate,
                                     const float* samples, int32_t n);
void SherpaOnnxDecodeOfflineStream(const SherpaOnnxOfflineRecognizer* recognizer,
                                   const SherpaOnnxOfflineStream* stream);

const char* SherpaOnnxGetOfflineStreamResultAsJson(const SherpaOnnxOfflineStream* stream);
void SherpaOnnxDestroyOfflineStreamResultJson(const char* json);

}  // extern "C"

// The layout of the 1.13.4 binary on x86-64 (LP64). A mismatch here means the declarations above
// no longer describe the library that is linked.
static_assert(sizeof(void*) == 8, "the layout below is the LP64 one");
static_assert(sizeof(SherpaOnnxOfflineRecognizerConfig) == 608);
static_assert(sizeof(SherpaOnnxOfflineModelConfig) == 504);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config) == 8);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config) == 512);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method) == 528);
static_assert(offsetof(SherpaOnnxOfflineRecognizerConfig, hr) == 584);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, tokens) == 96);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, model_type) == 120);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, bpe_vocab) == 136);
static_assert(offsetof(SherpaOnnxOfflineModelConfig, cohere_transcribe) == 472);
