// The real library with the generated tiny transducer: decoding, hotwords reaching the beam
// search, and damaged model folders that must come back as errors while this process goes on.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/asr/binding.h"
#include "engine/asr/hotwords.h"
#include "engine/asr/load_check.h"
#include "engine/asr/recognizer.h"
#include "engine/asr/text.h"
#include "support/syscall_trace.h"
#include "support/temp_dir.h"

namespace asr = vormel::engine::asr;
namespace fs = std::filesystem;
using vormel::engine::EngineError;
using vormel::model_download::ResolvedModel;

namespace {

const fs::path kFixtures = VORMEL_FIXTURES_DIR;
const fs::path kFixture = kFixtures / "tiny-nemo";
const fs::path kProbe = VORMEL_ASR_PROBE;
const EngineError kRefused =
    EngineError::model_setup("sherpa create returned None (bad model paths / contract)");

std::vector<float> tone(double seconds, float amplitude = 0.1f) {
    std::vector<float> s(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < s.size(); ++i) {
        s[i] = amplitude * std::sin(2.0f * 3.14159265f * 440.0f * static_cast<float>(i) / 16000.0f);
    }
    return s;
}

std::string read(const fs::path& p) {
    return asr::read_whole_file(p).value();
}
void write(const fs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::set<std::string> listing(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        names.insert(e.path().string());
    return names;
}

// A private copy of the fixture in a temporary folder, as the model store would hand it over.
class ModelCopy {
  public:
    explicit ModelCopy(const fs::path& source = kFixture) {
        fs::create_directory(dir());
        for (const char* f : {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt",
                              "bpe.vocab", "encoder-without-metadata.onnx"}) {
            fs::copy_file(source / f, dir() / f);
        }
    }
    fs::path dir() const { return root_ / "model"; }
    fs::path data_dir() const { return root_ / "data"; }
    ResolvedModel model() const {
        ResolvedModel m;
        m.id = "tiny";
        m.encoder = dir() / "encoder.onnx";
        m.decoder = dir() / "decoder.onnx";
        m.joiner = dir() / "joiner.onnx";
        m.tokens = dir() / "tokens.txt";
        m.model_type = "nemo_transducer";
        m.features = {16000, 80, "per_feature"};
        return m;
    }

  private:
    vormel::testing::TempDir root_{"asr-fixture"};
};

class Fixture : public testing::Test {
  protected:
    explicit Fixture(const fs::path& source = kFixture) : copy(source) {}
    ModelCopy copy;
    asr::LoadCheck check{kProbe, copy.data_dir()};

    asr::Recognizer built(bool hotwords) {
        auto r = asr::build(copy.model(), hotwords, check, "1700000000");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().detail());
        return std::move(r.value());
    }
};

// The decoding behaviours hold for both transducer kinds the library knows.
class Decoding : public Fixture, public testing::WithParamInterface<const char*> {
  protected:
    Decoding() : Fixture(kFixtures / GetParam()) {}
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Kinds, Decoding, testing::Values("tiny-nemo", "tiny-nemo-tdt"));

TEST_P(Decoding, GreedySilenceIsEmptyAndSpeechIsTheFixedText) {
    const asr::Recognizer r = built(false);
    EXPECT_FALSE(r.hotwords());
    EXPECT_EQ(r.decode(std::vector<float>(16000, 0.0f)).value(), "");
    EXPECT_EQ(r.decode(tone(1.0)).value(), "hello world");
    EXPECT_EQ(r.decode(tone(0.1)).value(), "hello world");  // the shortest segment recognised
    // A hotwords text never reaches a greedy recognizer.
    EXPECT_EQ(r.decode(tone(1.0), "sherpa").value(), "hello world");
}

TEST_P(Decoding, NoSamplesAreNeverDecoded) {
    for (bool hotwords : {false, true}) {
        const asr::Recognizer r = built(hotwords);
        EXPECT_EQ(r.decode({}).value(), "");
        EXPECT_EQ(r.decode({}, "sherpa").value(), "");
    }
}

TEST_P(Decoding, HotwordTextFromTheVocabularyChangesTheBeamResultAndTheSpelledFormDoesNot) {
    const asr::Recognizer r = built(true);
    EXPECT_TRUE(r.hotwords());
    EXPECT_EQ(r.decode(tone(1.0)).value(), "hello world");

    const auto text = asr::hotwords_text({"  sherpa "}, copy.model().tokens);
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(*text, std::optional<std::string>("sherpa"));
    EXPECT_EQ(r.decode(tone(1.0), **text).value(), "hello sherpa");

    // The same hotword spelled in model tokens is not recognised by the library as a hotword.
    const auto spelled =
        asr::hotword_tokens("sherpa", asr::token_set(read(copy.model().tokens))).value();
    EXPECT_EQ(spelled, "\xE2\x96\x81sherpa");
    EXPECT_EQ(r.decode(tone(1.0), spelled).value(), "hello world");
    EXPECT_EQ(r.decode(std::vector<float>(8000, 0.0f), **text).value(), "");
}

TEST_F(Fixture, ALibraryExceptionDuringDecodeIsDecodeFailed) {
    const asr::Recognizer r = built(true);
    // The library reads " :x" as a score and throws; hotwords_text never produces it.
    const auto result = r.decode(tone(0.5), "sherpa :x");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), EngineError::Kind::DecodeFailed);
    EXPECT_EQ(result.error().detail().rfind("sherpa decode failed: ", 0), 0u);
    EXPECT_EQ(r.decode(tone(0.5), "sherpa").value(), "hello sherpa");  // still usable
}

TEST_F(Fixture, DamagedModelFoldersAreRefusedAndThisProcessGoesOn) {
    const std::string blk_line = "<blk> 31\n";
    struct Case {
        const char* what;
        bool hotwords;
        std::function<void(const ModelCopy&)> damage;
    };
    const Case cases[] = {
        {"truncated encoder", false,
         [](const ModelCopy& c) { fs::resize_file(c.dir() / "encoder.onnx", 300); }},
        {"empty joiner", false,
         [](const ModelCopy& c) { fs::resize_file(c.dir() / "joiner.onnx", 0); }},
        {"encoder without metadata", false,
         [](const ModelCopy& c) {
             fs::copy_file(c.dir() / "encoder-without-metadata.onnx", c.dir() / "encoder.onnx",
                           fs::copy_options::overwrite_existing);
         }},
        {"tokens without <blk>", false,
         [&](const ModelCopy& c) {
             std::string t = read(c.dir() / "tokens.txt");
             t.replace(t.find(blk_line), blk_line.size(), "<nop> 31\n");
             write(c.dir() / "tokens.txt", t);
         }},
        {"<blk> not last", false,
         [&](const ModelCopy& c) {
             std::string t = read(c.dir() / "tokens.txt");
             t.replace(t.find(blk_line), blk_line.size(), "");
             t.replace(t.find("<unk> 0\n"), 8, "<blk> 0\n");
             write(c.dir() / "tokens.txt", t + "<unk> 31\n");
         }},
        {"tokens with a line too many", false,
         [](const ModelCopy& c) {
             write(c.dir() / "tokens.txt", read(c.dir() / "tokens.txt") + "extra 32\n");
         }},
        {"malformed bpe.vocab", true,
         [](const ModelCopy& c) { write(c.dir() / "bpe.vocab", "no score here\nx\n"); }},
        {"bpe.vocab missing", true, [](const ModelCopy& c) { fs::remove(c.dir() / "bpe.vocab"); }},
        {"TDT encoder with an RNNT joiner", false,
         [](const ModelCopy& c) {
             fs::copy_file(kFixtures / "tiny-nemo-tdt" / "encoder.onnx", c.dir() / "encoder.onnx",
                           fs::copy_options::overwrite_existing);
         }},
        {"decoder is a directory", false,
         [](const ModelCopy& c) {
             fs::remove(c.dir() / "decoder.onnx");
             fs::create_directory(c.dir() / "decoder.onnx");
         }},
    };
    for (const Case& c : cases) {
        ModelCopy damaged;
        c.damage(damaged);
        asr::LoadCheck fresh(kProbe, std::nullopt);
        testing::internal::CaptureStderr();
        const auto result = asr::build(damaged.model(), c.hotwords, fresh);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result.has_value()) << c.what;
        EXPECT_EQ(result.error(), kRefused) << c.what;
        EXPECT_NE(err.find("[engine::asr] model files failed the load check"), std::string::npos)
            << c.what << "\n"
            << err;
    }
    // Still here, and a sound model still loads.
    EXPECT_EQ(built(false).decode(tone(0.5)).value(), "hello world");
}

TEST_F(Fixture, ExceptionsOfInProcessCreationAreCaught) {
    fs::resize_file(copy.dir() / "encoder.onnx", 300);
    const auto plan = asr::plan_for(copy.model(), false).value();
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::create_recognizer(plan), nullptr);
    EXPECT_NE(
        testing::internal::GetCapturedStderr().find("[engine::asr] recognizer creation failed"),
        std::string::npos);
}

TEST_F(Fixture, TheVerdictIsKeptOutsideTheModelFolderAndReusedForTheSameInstallation) {
    const auto before = listing(copy.dir());
    built(false);
    EXPECT_EQ(listing(copy.dir()), before);
    ASSERT_TRUE(fs::is_regular_file(copy.data_dir() / "recognizer-load-checks.json"));

    // A later launch (a new check) whose helper refuses everything builds from the stored verdict.
    asr::LoadCheck later("/bin/false", copy.data_dir());
    EXPECT_TRUE(asr::build(copy.model(), false, later, "1700000000").has_value());
    // The verdict is per hotword mode and per installation record.
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::build(copy.model(), true, later, "1700000000").error(), kRefused);
    EXPECT_EQ(asr::build(copy.model(), false, later, "1800000000").error(), kRefused);
    testing::internal::GetCapturedStderr();
}

TEST_F(Fixture, AVerdictDirectoryInsideTheModelFolderIsNotWrittenTo) {
    const auto before = listing(copy.dir());
    for (const fs::path& dir : {copy.dir(), copy.dir() / "sub" / ".."}) {
        asr::LoadCheck inside(kProbe, dir);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(asr::build(copy.model(), false, inside, "1").has_value());
        EXPECT_NE(testing::internal::GetCapturedStderr().find("not keeping model load checks"),
                  std::string::npos);
        EXPECT_EQ(listing(copy.dir()), before);
    }
}

TEST_F(Fixture, AChangedFileIsCheckedAgain) {
    built(false);
    // Same size, new contents: the tokens file lost its <blk>.
    std::string t = read(copy.model().tokens);
    t.replace(t.find("<blk>"), 5, "<nop>");
    write(copy.model().tokens, t);
    asr::LoadCheck later(kProbe, copy.data_dir());
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::build(copy.model(), false, later, "1700000000").error(), kRefused);
    testing::internal::GetCapturedStderr();

    // The failing verdict is remembered too: no child is started for it again.
    asr::LoadCheck third("/nonexistent/vormel-asr-probe", copy.data_dir());
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::build(copy.model(), false, third, "1700000000").error(), kRefused);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A verdict is bound to the files it judged, not to their names, sizes and times only.
TEST_F(Fixture, AFileReplacedWithTheSameSizeAndTimeIsCheckedAgain) {
    built(false);
    const fs::path tokens = copy.model().tokens;
    std::string t = read(tokens);
    t.replace(t.find("<blk>"), 5, "<nop>");
    const fs::path replacement = copy.dir() / "tokens.new";
    write(replacement, t);
    fs::last_write_time(replacement, fs::last_write_time(tokens));
    fs::rename(replacement, tokens);
    asr::LoadCheck later(kProbe, copy.data_dir());
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::build(copy.model(), false, later, "1700000000").error(), kRefused);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("model files failed the load check"),
              std::string::npos);
}

// The verdict file is read back from disk: an entry edited there is no verdict, and the files
// are judged again in a child instead of loading in this process.
TEST_F(Fixture, AVerdictEditedOnDiskIsNotTrustedAndTheFilesAreJudgedAgain) {
    std::string t = read(copy.model().tokens);
    t.replace(t.find("<blk>"), 5, "<nop>");
    write(copy.model().tokens, t);
    testing::internal::CaptureStderr();
    EXPECT_EQ(asr::build(copy.model(), false, check, "1").error(), kRefused);
    testing::internal::GetCapturedStderr();

    const fs::path verdicts = copy.data_dir() / "recognizer-load-checks.json";
    struct Edit {
        const char* what;
        std::function<void(nlohmann::json& entry)> change;
    };
    const Edit edits[] = {
        {"flipped to true", [](nlohmann::json& e) { e["loads"] = true; }},
        {"flipped, without its seal",
         [](nlohmann::json& e) {
             e["loads"] = true;
             e.erase("seal");
         }},
        {"flipped, with a seal made up",
         [](nlohmann::json& e) {
             e["loads"] = true;
             e["seal"] = std::string(64, '0');
         }},
    };
    for (const Edit& edit : edits) {
        auto entries = nlohmann::json::parse(read(verdicts));
        ASSERT_EQ(entries.size(), 1u) << entries.dump();
        ASSERT_EQ(entries[0]["loads"], false) << edit.what;
        edit.change(entries[0]);
        write(verdicts, entries.dump(2));
        asr::LoadCheck later(kProbe, copy.data_dir());
        testing::internal::CaptureStderr();
        const auto result = asr::build(copy.model(), false, later, "1");
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_FALSE(result.has_value()) << edit.what;
        EXPECT_EQ(result.error(), kRefused) << edit.what;
        EXPECT_NE(err.find("[engine::asr] model files failed the load check"), std::string::npos)
            << edit.what << "\n"
            << err;
    }
}

TEST_F(Fixture, ALinkAtTheSealKeyNameIsNotFollowed) {
    fs::create_directories(copy.data_dir());
    const fs::path victim = copy.data_dir() / "notes.txt";
    const std::string notes(32, 'n');  // the size of a key
    write(victim, notes);
    const fs::path key = copy.data_dir() / "recognizer-load-checks.key";
    fs::create_symlink(victim, key);
    built(false);
    EXPECT_EQ(read(victim), notes);
    EXPECT_FALSE(fs::is_symlink(key));
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    asr::LoadCheck later("/nonexistent/vormel-asr-probe", copy.data_dir());
    EXPECT_TRUE(asr::build(copy.model(), false, later, "1700000000").has_value());
}

TEST_F(Fixture, AHelperThatHangsIsStoppedAndNothingIsRemembered) {
    const fs::path hanging = copy.data_dir() / "hanging-probe";
    fs::create_directories(copy.data_dir());
    write(hanging, "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(hanging, fs::perms::owner_all);
    asr::LoadCheck slow(hanging, copy.data_dir(), std::chrono::milliseconds(200));
    testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(asr::build(copy.model(), false, slow, "1").error(), kRefused);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("exceeded 200 ms"), std::string::npos);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(copy.data_dir() / "recognizer-load-checks.json"));
}

TEST_F(Fixture, TheChildGetsNoneOfOurDescriptorsNorBlockedSignals) {
    const int opened = ::open("/dev/null", O_RDONLY);  // inheritable: no O_CLOEXEC
    const int stray = ::dup2(opened, 100);
    ::close(opened);
    ASSERT_EQ(stray, 100);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);

    fs::create_directories(copy.data_dir());
    const fs::path helper = copy.data_dir() / "inspecting-probe";
    // Builtins only: the shell blocks every signal for a moment around each fork, so a command
    // it ran could see that mask instead of the one it was started with.
    write(helper,
          "#!/bin/sh\n"
          "[ -e /proc/$$/fd/100 ] && exit 1\n"
          "while read -r name value; do\n"
          "  [ \"$name\" = SigBlk: ] || continue\n"
          "  case \"$value\" in *[!0]*) exit 1 ;; esac\n"
          "  exit 0\n"
          "done < /proc/$$/status\n"
          "exit 1\n");
    fs::permissions(helper, fs::perms::owner_all);
    asr::LoadCheck inspecting(helper, std::nullopt);
    const bool clean =
        inspecting.files_load(asr::plan_for(copy.model(), false).value(), "1") == true;

    ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
    ::close(stray);
    EXPECT_TRUE(clean);
}

TEST_F(Fixture, AnUnreadableVerdictFileIsIgnoredAndReplaced) {
    // The last is a foreign entry nested so deeply that keeping it overflowed the stack.
    const std::string deep_foreign =
        "[{\"key\": \"other\", \"loads\": true, \"x\": " + std::string(150000, '[') +
        std::string(150000, ']') + "}]";
    for (const std::string& damaged : {std::string("{not json"), std::string("{\"key\": 1}"),
                                       std::string("[{\"key\": 5, \"loads\": true}, 7, []]"),
                                       std::string("[{\"loads\": \"yes\"}]"), deep_foreign}) {
        ModelCopy fresh;
        fs::create_directories(fresh.data_dir());
        write(fresh.data_dir() / "recognizer-load-checks.json", damaged);
        asr::LoadCheck first(kProbe, fresh.data_dir());
        EXPECT_TRUE(asr::build(fresh.model(), false, first, "1").has_value())
            << damaged.substr(0, 60);
        asr::LoadCheck later("/nonexistent/vormel-asr-probe", fresh.data_dir());
        EXPECT_TRUE(asr::build(fresh.model(), false, later, "1").has_value())
            << damaged.substr(0, 60);
    }
}

TEST_F(Fixture, ALinkAtTheVerdictTemporaryNameIsNotFollowed) {
    fs::create_directories(copy.data_dir());
    const fs::path victim = copy.data_dir() / "notes.txt";
    write(victim, "the user's own file");
    const fs::path temporary =
        copy.data_dir() / (".recognizer-load-checks.json.tmp." + std::to_string(::getpid()));
    fs::create_symlink(victim, temporary);
    built(false);
    EXPECT_EQ(read(victim), "the user's own file");
    // A leftover link is removed itself, never written through.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_FALSE(fs::is_symlink(copy.data_dir() / "recognizer-load-checks.json"));
    asr::LoadCheck later("/nonexistent/vormel-asr-probe", copy.data_dir());
    EXPECT_TRUE(asr::build(copy.model(), false, later, "1700000000").has_value());
}

TEST_F(Fixture, AnInstallationTimeThatIsNotUtf8IsStillAKey) {
    EXPECT_TRUE(asr::build(copy.model(), false, check, "17\xff").has_value());
    asr::LoadCheck later("/nonexistent/vormel-asr-probe", copy.data_dir());
    EXPECT_TRUE(asr::build(copy.model(), false, later, "17\xff").has_value());
}

// Every verdict is sealed with the key: the key's bytes and its name are on the device before the
// first verdict is renamed into place, so no power cut leaves verdicts that no key opens.
TEST_F(Fixture, TheSealKeyAndItsFolderAreFlushedBeforeTheFirstVerdictIsWritten) {
    if (vormel::testing::traced_run()) {
        built(false);
        return;
    }
    using namespace vormel::testing;
    vormel::testing::TempDir traces;
    const auto calls = trace_this_test(traces.path() / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    EXPECT_EQ(check_flush_order(*calls, "/recognizer-load-checks.key"), "");
    const auto renamed_onto = [&](const std::string& suffix) {
        return std::find_if(calls->begin(), calls->end(), [&](const TracedCall& call) {
            return call.name.starts_with("rename") && call.paths.size() == 2 &&
                   call.paths.back().ends_with(suffix);
        });
    };
    const auto key = renamed_onto("/recognizer-load-checks.key");
    const auto verdicts = renamed_onto("/recognizer-load-checks.json");
    ASSERT_NE(key, calls->end()) << "no rename onto the key";
    ASSERT_NE(verdicts, calls->end()) << "no rename onto the verdicts";
    const std::string folder = fs::path(key->paths.back()).parent_path().string();
    EXPECT_TRUE(std::any_of(key, verdicts, [&](const TracedCall& c) {
        return is_flush_of(c, folder);
    })) << "the verdicts were written before the key's folder was flushed";
}

// A writer cut before its rename leaves its temporary; the next write clears them away.
TEST_F(Fixture, TemporariesLeftByCutWritesAreRemovedWhenTheCheckWrites) {
    fs::create_directories(copy.data_dir());
    for (const char* leftover :
         {".recognizer-load-checks.json.tmp.4242", ".recognizer-load-checks.json.tmp.4242.1",
          ".recognizer-load-checks.key.tmp.4242"}) {
        write(copy.data_dir() / leftover, "cut");
    }
    built(false);
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(copy.data_dir()))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names,
              (std::set<std::string>{"recognizer-load-checks.json", "recognizer-load-checks.key"}));
}
