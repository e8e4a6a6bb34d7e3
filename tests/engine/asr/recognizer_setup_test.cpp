// The set-up rules that hold before the library is asked for anything.
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "engine/asr/binding.h"
#include "engine/asr/load_check.h"
#include "engine/asr/recognizer.h"
#include "engine/asr/text.h"
#include "support/temp_dir.h"

namespace asr = vormel::engine::asr;
using namespace std::string_literals;
using vormel::engine::EngineError;
using vormel::model_download::ResolvedModel;

namespace {

ResolvedModel fitting_model() {
    ResolvedModel m;
    m.id = "parakeet-tdt-0.6b-v3-int8";
    m.encoder = "/models/p/encoder.int8.onnx";
    m.decoder = "/models/p/decoder.int8.onnx";
    m.joiner = "/models/p/joiner.int8.onnx";
    m.tokens = "/models/p/tokens.txt";
    m.model_type = "nemo_transducer";
    m.features = {16000, 80, "per_feature"};
    return m;
}

// A check whose helper fails every set of files: any build that reaches it is refused.
asr::LoadCheck refusing_check() {
    return asr::LoadCheck("/bin/false", std::nullopt);
}

}  // namespace

TEST(Build, ContractMismatchesAreListedInTableOrder) {
    struct Case {
        const char* what;
        void (*change)(ResolvedModel&);
        const char* expected;
    };
    const Case cases[] = {
        {"zipformer", [](ResolvedModel& m) { m.model_type = "zipformer"; },
         "model_type \"zipformer\" != \"nemo_transducer\""},
        {"feature dim and normalisation",
         [](ResolvedModel& m) {
             m.features.feat_dim = 128;
             m.features.normalize_type = "none";
         },
         "feature_dim 128 != 80; normalize_type \"none\" != \"per_feature\""},
        {"8 kHz", [](ResolvedModel& m) { m.features.sample_rate = 8000; },
         "sample_rate 8000 != 16000"},
        {"all four, negative numbers, quotes and controls escaped",
         [](ResolvedModel& m) {
             m.model_type = "a\"b\\c\n";
             m.features = {-1, 0, "\x01"};
         },
         "model_type \"a\\\"b\\\\c\\n\" != \"nemo_transducer\"; sample_rate -1 != 16000; "
         "feature_dim 0 != 80; normalize_type \"\\u{1}\" != \"per_feature\""},
        {"empty type", [](ResolvedModel& m) { m.model_type.clear(); },
         "model_type \"\" != \"nemo_transducer\""},
    };
    for (const Case& c : cases) {
        ResolvedModel model = fitting_model();
        c.change(model);
        asr::LoadCheck check = refusing_check();
        const auto built = asr::build(model, false, check);
        ASSERT_FALSE(built.has_value()) << c.what;
        EXPECT_EQ(built.error(), EngineError::model_contract(c.expected)) << c.what;
        EXPECT_EQ(built.error().detail(), std::string("model contract mismatch: ") + c.expected);
    }
}

TEST(Build, FirstNonUtf8PathFailsWithItsDisplayForm) {
    struct Case {
        const char* what;
        void (*change)(ResolvedModel&);
        bool hotwords;
        const char* expected;
    };
    const Case cases[] = {
        {"encoder", [](ResolvedModel& m) { m.encoder = "/m/\xff/e.onnx"; }, false,
         "non-UTF-8 model path: /m/\xEF\xBF\xBD/e.onnx"},
        {"decoder before tokens",
         [](ResolvedModel& m) {
             m.decoder = "/m/d\xc3(.onnx";
             m.tokens = "/m/\xfe/tokens.txt";
         },
         true, "non-UTF-8 model path: /m/d\xEF\xBF\xBD(.onnx"},
        {"joiner, overlong form", [](ResolvedModel& m) { m.joiner = "/m/\xc0\xaf.onnx"; }, false,
         "non-UTF-8 model path: /m/\xEF\xBF\xBD\xEF\xBF\xBD.onnx"},
        {"tokens", [](ResolvedModel& m) { m.tokens = "/m/caf\xe9/tokens.txt"; }, false,
         "non-UTF-8 model path: /m/caf\xEF\xBF\xBD/tokens.txt"},
        {"tokens before its bpe.vocab",
         [](ResolvedModel& m) { m.tokens = "/m/caf\xe9/tokens.txt"; }, true,
         "non-UTF-8 model path: /m/caf\xEF\xBF\xBD/tokens.txt"},
        {"surrogate", [](ResolvedModel& m) { m.encoder = "/m/\xed\xa0\x80"; }, false,
         "non-UTF-8 model path: /m/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        ResolvedModel model = fitting_model();
        c.change(model);
        asr::LoadCheck check = refusing_check();
        const auto built = asr::build(model, c.hotwords, check);
        ASSERT_FALSE(built.has_value()) << c.what;
        EXPECT_EQ(built.error(), EngineError::model_setup(c.expected)) << c.what;
    }

    // Valid non-ASCII paths pass, and the bpe.vocab sits beside the tokens.
    ResolvedModel model = fitting_model();
    model.tokens = "/models/caf\xC3\xA9/tokens.txt";
    const auto plan = asr::plan_for(model, true);
    ASSERT_TRUE(plan.has_value());
    EXPECT_EQ(plan->tokens, "/models/caf\xC3\xA9/tokens.txt");
    EXPECT_EQ(plan->bpe_vocab, "/models/caf\xC3\xA9/bpe.vocab");
}

TEST(Build, FilesThatFailTheLoadCheckAreRefusedAsTheLibraryWouldRefuse) {
    asr::LoadCheck check = refusing_check();
    testing::internal::CaptureStderr();
    const auto built = asr::build(fitting_model(), false, check);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error(),
              EngineError::model_setup("sherpa create returned None (bad model paths / contract)"));
}

// A helper that is missing, cannot be run or does not match is the program's own fault: it is
// reported as such, with its reason, never as a model that fails to load or is not downloaded.
TEST(Build, AHelperThatCannotBeRunIsReportedAsItselfNotAsTheModel) {
    vormel::testing::TempDir dir;
    const std::filesystem::path plain = dir.path() / "not-executable";
    vormel::testing::write_file(plain, "#!/bin/sh\nexit 0\n");
    const std::filesystem::path mismatched = dir.path() / "older-probe";
    vormel::testing::write_file(mismatched, "#!/bin/sh\nexit 64\n");
    std::filesystem::permissions(mismatched, std::filesystem::perms::owner_all);
    struct Case {
        std::filesystem::path helper;
        std::string expected;
    };
    const Case cases[] = {
        {"/nonexistent/vormel-asr-probe",
         "cannot start the model load check /nonexistent/vormel-asr-probe: No such file or "
         "directory"},
        {plain, "cannot start the model load check " + plain.string() + ": Permission denied"},
        {mismatched,
         "the model load check " + mismatched.string() + " does not match this program"},
    };
    for (const Case& c : cases) {
        asr::LoadCheck check(c.helper, std::nullopt);
        testing::internal::CaptureStderr();
        const auto built = asr::build(fitting_model(), false, check);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(built.has_value()) << c.helper;
        EXPECT_EQ(built.error(), EngineError::load_check_unavailable(c.expected)) << c.helper;
        EXPECT_EQ(built.error().kind_str(), "helper");
        EXPECT_EQ(built.error().detail(), c.expected);
        EXPECT_NE(err.find("[engine::asr] " + c.expected), std::string::npos) << err;
    }
}

// Four threads where there are CPUs for them; on fewer, one per CPU: a thread without a CPU of
// its own spins against the others.
TEST(RecognizerConfig, ThreadsFollowTheUsableCpus) {
    const std::pair<unsigned, int> cases[] = {{0, 4}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {64, 4}};
    for (const auto& [cpus, threads] : cases)
        EXPECT_EQ(asr::recognizer_threads(cpus), threads) << cpus;
    const auto plan = asr::plan_for(fitting_model(), false).value();
    EXPECT_EQ(asr::config_for(plan, 2).model_config.num_threads, 2);
    EXPECT_GE(asr::usable_cpus(), 1u);  // this test runs on at least one
}

TEST(RecognizerConfig, FieldsForEachHotwordMode) {
    const auto greedy_plan = asr::plan_for(fitting_model(), false).value();
    const auto beam_plan = asr::plan_for(fitting_model(), true).value();
    for (const auto* plan : {&greedy_plan, &beam_plan}) {
        const SherpaOnnxOfflineRecognizerConfig c = asr::config_for(*plan, 8);
        const bool hot = plan->hotwords;
        SCOPED_TRACE(hot ? "hotwords" : "greedy");
        EXPECT_EQ(c.feat_config.sample_rate, 16000);
        EXPECT_EQ(c.feat_config.feature_dim, 80);
        EXPECT_STREQ(c.model_config.transducer.encoder, "/models/p/encoder.int8.onnx");
        EXPECT_STREQ(c.model_config.transducer.decoder, "/models/p/decoder.int8.onnx");
        EXPECT_STREQ(c.model_config.transducer.joiner, "/models/p/joiner.int8.onnx");
        EXPECT_STREQ(c.model_config.tokens, "/models/p/tokens.txt");
        EXPECT_EQ(c.model_config.num_threads, 4);
        EXPECT_EQ(c.model_config.debug, 0);
        EXPECT_STREQ(c.model_config.provider, "cpu");
        EXPECT_STREQ(c.model_config.model_type, "nemo_transducer");
        EXPECT_EQ(c.max_active_paths, 4);
        EXPECT_EQ(c.hotwords_file, nullptr);
        EXPECT_EQ(c.blank_penalty, 0.0f);
        EXPECT_EQ(c.lm_config.model, nullptr);
        EXPECT_EQ(c.lm_config.scale, 1.0f);
        if (hot) {
            EXPECT_STREQ(c.model_config.modeling_unit, "bpe");
            EXPECT_STREQ(c.model_config.bpe_vocab, "/models/p/bpe.vocab");
            EXPECT_STREQ(c.decoding_method, "modified_beam_search");
            EXPECT_EQ(c.hotwords_score, 1.5f);
        } else {
            EXPECT_EQ(c.model_config.modeling_unit, nullptr);
            EXPECT_EQ(c.model_config.bpe_vocab, nullptr);
            EXPECT_STREQ(c.decoding_method, "greedy_search");
            EXPECT_EQ(c.hotwords_score, 0.0f);
        }
        // Everything else stays at the library's defaults: zero bytes.
        SherpaOnnxOfflineRecognizerConfig rest = c;
        std::memset(&rest.feat_config, 0, sizeof rest.feat_config);
        std::memset(&rest.model_config.transducer, 0, sizeof rest.model_config.transducer);
        rest.model_config.tokens = nullptr;
        rest.model_config.num_threads = 0;
        rest.model_config.provider = nullptr;
        rest.model_config.model_type = nullptr;
        rest.model_config.modeling_unit = nullptr;
        rest.model_config.bpe_vocab = nullptr;
        rest.decoding_method = nullptr;
        rest.max_active_paths = 0;
        rest.hotwords_score = 0.0f;
        rest.lm_config.scale = 0.0f;
        SherpaOnnxOfflineRecognizerConfig zero;
        std::memset(&zero, 0, sizeof zero);
        EXPECT_EQ(std::memcmp(&rest, &zero, sizeof zero), 0);
    }
}

TEST(ResultJson, TextMemberOrEmpty) {
    struct Case {
        std::string json;
        std::string expected;
    };
    const Case cases[] = {
        {R"({"lang": "", "text": "hello world", "tokens": [" hello", " world"]})", "hello world"},
        {R"({"text": "say \"hi\" \\ ok"})", "say \"hi\" \\ ok"},
        {"{\"text\": \"tab\there\", \"tokens\": [\"\n\"]}", "tab\there"},  // raw controls
        {R"({"tokens": []})", ""},
        {R"({"text": 5})", ""},
        {"not json", ""},
        {"", ""},
        {"{\"text\": \"\xff\"}", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asr::text_of_result(c.json), c.expected) << c.json;
}

TEST(ProbeArguments, CarryThePlanThrough) {
    for (bool hotwords : {false, true}) {
        auto model = fitting_model();
        model.encoder = "/models/with space/-dash/encoder.onnx";
        const auto plan = asr::plan_for(model, hotwords).value();
        EXPECT_EQ(asr::plan_from_arguments(asr::probe_arguments(plan)), plan);
    }
    EXPECT_EQ(asr::plan_from_arguments({"greedy", "a", "b", "c"}), std::nullopt);
    EXPECT_EQ(asr::plan_from_arguments({"hotwords", "a", "b", "c", "d"}), std::nullopt);
    EXPECT_EQ(asr::plan_from_arguments({"beam", "a", "b", "c", "d"}), std::nullopt);
}

TEST(QuotedForm, EscapesLikeADebugString) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"\"\\", "\"\\\"\\\\\""},
        {"a\tb\r\n\0c"s, "\"a\\tb\\r\\n\\0c\""},
        {"\x7f\xC2\x9F", "\"\\u{7f}\\u{9f}\""},
        {"caf\xC3\xA9 \xE2\x96\x81", "\"caf\xC3\xA9 \xE2\x96\x81\""},
        {"\xE2\x80\x8B", "\"\\u{200b}\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(asr::quoted_form(c.in), c.out);
}
