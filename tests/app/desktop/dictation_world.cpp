#include "app/desktop/dictation_world.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#include "model_download/store.h"
#include "platform/sha256/sha256.h"
#include "support/temp_dir.h"
#include "support/tray_reader.h"

extern char** environ;

namespace vormel::test_support {

namespace fs = std::filesystem;
using vormel::testing::read_file;

namespace {

// Runs `command` through the shell; its exit status, or -1.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

namespace {

// The tokens table with the two words' lines ("\u2581hello 1", "\u2581world 2") spelt anew.
std::string respelt_tokens(const std::string& table,
                           const std::pair<std::string, std::string>& words) {
    if (words.first.empty() && words.second.empty())
        return table;
    auto token = [](const std::string& word) { return "\u2581" + word; };
    std::istringstream lines(table);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (line == "\u2581hello 1")
            line = token(words.first) + " 1";
        else if (line == "\u2581world 2")
            line = token(words.second) + " 2";
        out += line + "\n";
    }
    return out;
}

}  // namespace

bool install_fixture_model(const fs::path& fixture_dir, const fs::path& models_root,
                           const std::pair<std::string, std::string>& words) {
    namespace store = model_download::store;
    const fs::path dir = models_root / "parakeet-tdt-0.6b-v3-int8";
    std::error_code error;
    fs::create_directories(dir, error);
    store::Sentinel record;
    record.id = "parakeet-tdt-0.6b-v3-int8";
    record.version = "fixture";
    record.revision = "fixture";
    record.completed_at = "2026-12-15T00:00:00Z";
    record.model_type = "nemo_transducer";
    record.features = {16000, 80, "per_feature"};
    const std::pair<const char*, const char*> roles[] = {
        {"encoder", "encoder.onnx"},
        {"decoder", "decoder.onnx"},
        {"joiner", "joiner.onnx"},
        {"tokens", "tokens.txt"},
    };
    for (const auto& [role, name] : roles) {
        const fs::path from = fixture_dir / name;
        if (!fs::copy_file(from, dir / name, fs::copy_options::overwrite_existing, error)) {
            std::fprintf(stderr, "cannot copy %s: %s\n", from.c_str(), error.message().c_str());
            return false;
        }
        std::string bytes = read_file(from);
        if (std::string_view(role) == "tokens") {
            bytes = respelt_tokens(bytes, words);
            vormel::testing::write_file(dir / name, bytes);
        }
        record.files.push_back({role, name, bytes.size(), platform::sha256::hex_digest(bytes)});
    }
    fs::copy_file(fixture_dir / "bpe.vocab", dir / "bpe.vocab",
                  fs::copy_options::overwrite_existing, error);
    if (auto written = store::write_sentinel(dir, record); !written) {
        std::fprintf(stderr, "cannot write the installation record\n");
        return false;
    }
    return true;
}

fs::path make_speech(const fs::path& dir, const std::string& words, bool twice,
                     double pause_seconds) {
    const fs::path spoken = dir / "spoken.wav";
    const fs::path trimmed = dir / "trimmed.wav";
    const fs::path out = dir / (twice ? "speech-twice.wav" : "speech.wav");
    // espeak-ng ends with a tail of quiet; cut it so that the end of the file is the end of the
    // speech, and play it at the microphone's own rate.
    if (run("espeak-ng -w " + shell_quoted(spoken) + " '" + words + "'") != 0 ||
        run("sox " + shell_quoted(spoken) + " -r 48000 -c 1 -b 16 " + shell_quoted(trimmed) +
            " reverse silence 1 0.02 0.5% reverse") != 0)
        return {};
    if (!twice) {
        fs::rename(trimmed, out);
        return out;
    }
    const fs::path quiet = dir / "quiet.wav";
    if (run("sox -n -r 48000 -c 1 -b 16 " + shell_quoted(quiet) + " trim 0 " +
            std::to_string(pause_seconds)) != 0 ||
        run("sox " + shell_quoted(trimmed) + " " + shell_quoted(quiet) + " " +
            shell_quoted(trimmed) + " " + shell_quoted(out)) != 0)
        return {};
    return out;
}

bool play_into_microphone(const fs::path& wav) {
    const char* sink = std::getenv("VORMEL_TEST_SINK");
    return run(std::string("paplay -d ") + (sink ? sink : "vspk") + " --latency-msec=10 " +
               shell_quoted(wav)) == 0;
}

bool press_keys(const std::string& keys) {
    return run("xdotool key --clearmodifiers " + keys) == 0;
}

namespace {

// One reader that stays running: a new Python for every click takes seconds on a busy machine.
vormel::testing::TrayReader* tray_reader() {
    const char* source = std::getenv("VORMEL_SOURCE_DIR");
    if (!source)
        return nullptr;
    static vormel::testing::TrayReader reader(std::string(source) +
                                              "/tests/framework/gtk/dbusmenu.py");
    return &reader;
}

}  // namespace

std::optional<std::string> tray_status() {
    auto* reader = tray_reader();
    if (!reader)
        return std::nullopt;
    const auto menu = reader->ask({"dump", "vormel-tray"});
    if (!menu || !menu->is_object() || !menu->contains("items") || !(*menu)["items"].is_array())
        return std::nullopt;
    for (const auto& item : (*menu)["items"]) {
        if (item.value("type", "") != "separator" && item.contains("label"))
            return item["label"].get<std::string>();
    }
    return std::nullopt;
}

bool tray_click(const std::string& label) {
    auto* reader = tray_reader();
    if (!reader)
        return false;
    const auto clicked = reader->ask({"click", "vormel-tray", label});
    return clicked && clicked->is_object() && clicked->contains("clicked");
}

Program::Program(const fs::path& program, const fs::path& log) : log_(log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ) == 0)
        pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

Program::~Program() {
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Program::running() {
    if (pid_ <= 0 || status_)
        return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_)
        status_ = status;
    return !status_;
}

std::string Program::log() const {
    return read_file(log_);
}

std::optional<int> Program::wait(std::chrono::milliseconds limit) {
    eventually([&] { return !running(); }, limit);
    return status_;
}

}  // namespace vormel::test_support
