// What a user waits for: from the end of speech to the first character typed in the focused
// window, and from the second shortcut press to the last character and the return to idle; with
// the fixture model's own decode time beside them. The shortcut is pressed as a person does, held
// about 100 ms; the end of speech is when its last sample reached the virtual microphone, as a
// recorder of the same microphone sees it, not when the player returned. Runs the real program on
// the private desktop:
//   tests/support/private-world build/bench/app/bench_dictation_latency [RUNS]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/desktop/dictation_world.h"
#include "engine/asr/recognizer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vormel::test_support;
using Clock = std::chrono::steady_clock;

// The tray's status line as it changes, timed by a watcher on the session bus.
class TrayWatch {
  public:
    TrayWatch() {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string python = "/usr/bin/python3";
        std::string script = std::string(VORMEL_BENCH_DIR) + "/tray_watch.py";
        std::string dir = std::string(VORMEL_SOURCE_ROOT) + "/tests/framework/gtk";
        char* argv[] = {python.data(), script.data(), dir.data(), nullptr};
        posix_spawn(&pid_, python.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            FILE* in = fdopen(fd, "r");
            char line[512];
            while (in && std::fgets(line, sizeof line, in)) {
                double seconds = 0;
                int used = 0;
                if (std::sscanf(line, "%lf %n", &seconds, &used) < 1)
                    continue;
                std::string label(line + used);
                while (!label.empty() && label.back() == '\n')
                    label.pop_back();
                const auto at = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                    std::chrono::duration<double>(seconds)));
                std::lock_guard lock(mutex_);
                seen_.emplace_back(at, label);
            }
            if (in)
                std::fclose(in);
        });
    }
    ~TrayWatch() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    // When the status first read `prefix...` after `since`; nothing after `limit`.
    std::optional<Clock::time_point> wait_for(const std::string& prefix, Clock::time_point since,
                                              std::chrono::milliseconds limit = 30s) {
        std::optional<Clock::time_point> found;
        eventually(
            [&] {
                std::lock_guard lock(mutex_);
                for (const auto& [at, label] : seen_) {
                    if (at >= since && label.starts_with(prefix)) {
                        found = at;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

  private:
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> seen_;
};

// The played audio as a recorder of the microphone's sink gets it: when the last loud sample
// arrived, from blocks of 5 ms timed on arrival (so at most one block late).
class SpeechEndWatch {
  public:
    SpeechEndWatch() {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const char* sink = std::getenv("VORMEL_TEST_SINK");
        std::string device = std::string(sink ? sink : "vspk") + ".monitor";
        std::vector<std::string> args = {"/usr/bin/parec",   "-d",          device,
                                         "--latency-msec=5", "--raw",       "--format=s16le",
                                         "--rate=48000",     "--channels=1"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            std::vector<std::int16_t> block(240);
            while (true) {
                const ssize_t got = read(fd, block.data(), block.size() * sizeof(std::int16_t));
                if (got <= 0)
                    break;
                const auto now = Clock::now();
                const auto n = static_cast<std::size_t>(got) / sizeof(std::int16_t);
                for (std::size_t i = n; i-- > 0;) {
                    if (std::abs(block[i]) > kLoud) {
                        std::lock_guard lock(mutex_);
                        last_loud_ =
                            now - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(double(n - 1 - i) / 48000.0));
                        break;
                    }
                }
            }
            close(fd);
        });
    }
    ~SpeechEndWatch() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }
    // The last loud sample after `since`, once 50 ms of quiet have followed it.
    std::optional<Clock::time_point> speech_end(Clock::time_point since) {
        std::optional<Clock::time_point> found;
        eventually(
            [&] {
                std::lock_guard lock(mutex_);
                if (last_loud_ > since && Clock::now() - last_loud_ > 50ms)
                    found = last_loud_;
                return found.has_value();
            },
            5s);
        return found;
    }

  private:
    static constexpr int kLoud = 300;  // well above the silence writer's zeros, below speech
    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    Clock::time_point last_loud_{};
};

// Alt+Space as a person presses it: both down, held, Space let go, then Alt.
bool tap_shortcut_held() {
    return std::system("xdotool keydown alt keydown space sleep 0.1 keyup space keyup alt") == 0;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void report(const char* what, std::vector<double> values) {
    if (values.empty()) {
        std::printf("%-44s no samples\n", what);
        return;
    }
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) {
        return values[std::min(values.size() - 1,
                               static_cast<std::size_t>(std::ceil(q * double(values.size())) - 1))];
    };
    std::printf("%-44s p50 %8.1f ms   p95 %8.1f ms   (n=%zu)\n", what, at(0.5), at(0.95),
                values.size());
}

// The fixture's decode of a segment as long as the one the pipeline sees, on this machine.
std::vector<double> decode_times(const fs::path& models_root, double seconds, int runs) {
    std::vector<double> out;
    const fs::path dir = models_root / "parakeet-tdt-0.6b-v3-int8";
    vormel::model_download::ResolvedModel model;
    model.id = "fixture";
    model.encoder = dir / "encoder.onnx";
    model.decoder = dir / "decoder.onnx";
    model.joiner = dir / "joiner.onnx";
    model.tokens = dir / "tokens.txt";
    model.model_type = "nemo_transducer";
    model.features = {16000, 80, "per_feature"};
    vormel::engine::asr::LoadCheck check(vormel::engine::asr::LoadCheck::helper_beside_executable(),
                                         std::nullopt);
    auto recognizer = vormel::engine::asr::build(model, false, check, "bench");
    if (!recognizer) {
        std::fprintf(stderr, "decode: %s\n", recognizer.error().detail().c_str());
        return out;
    }
    std::vector<float> samples(static_cast<std::size_t>(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * float(i) / 16000.0f);
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        (void)recognizer->decode(samples);
        out.push_back(ms(Clock::now() - start));
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // The tray is read with the test support's D-Bus client.
    setenv("VORMEL_SOURCE_DIR", VORMEL_SOURCE_ROOT, 0);
    const char* world = std::getenv("VORMEL_WORLD");
    const char* data = std::getenv("XDG_DATA_HOME");
    if (!world || !data) {
        std::fprintf(stderr, "run me inside tests/support/private-world\n");
        return 2;
    }
    const fs::path work = fs::path(world) / "latency";
    fs::create_directories(work);
    const fs::path models = fs::path(data) / "com.quenstrallow.vormel" / "models";
    if (!install_fixture_model(fs::path(VORMEL_FIXTURE_DIR), models))
        return 1;
    const fs::path speech = make_speech(work, "hello world", false);
    if (speech.empty())
        return 1;
    const std::string expected = "Hello world";

    TextWindow window;
    Program vormel(VORMEL_PROGRAM, work / "vormel.log");
    if (!window.xid() || !eventually([] { return tray_status() == "Idle"; }, 90s)) {
        std::fprintf(stderr, "the program did not come up:\n%s\n", vormel.log().c_str());
        return 1;
    }
    TrayWatch tray;
    SpeechEndWatch microphone;
    std::vector<double> to_first_char, stop_to_last_char, let_go_to_last_char, stop_to_done;
    int wrong_after_stop = 0;  // texts finished by the stop that did not arrive exactly

    for (int i = 0; i < 2 * runs; ++i) {
        const bool stop_early = i % 2 == 1;  // alternate the two measurements
        std::fprintf(stderr, "run %d of %d at %.1f s\n", i + 1, 2 * runs,
                     std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
        window.clear();
        std::system(("xdotool windowfocus --sync " + std::to_string(window.xid())).c_str());
        const auto pressed = Clock::now();
        tap_shortcut_held();
        if (!tray.wait_for("Listening", pressed)) {
            std::fprintf(stderr, "run %d: no Listening\n%s\n", i, vormel.log().c_str());
            return 1;
        }
        const auto played = Clock::now();
        play_into_microphone(speech);
        if (stop_early) {
            // Stopped before the segmenter's end-of-speech silence: the stop finishes the text.
            // The press is timed where the keys go down, before the hold.
            const auto stop = Clock::now();
            tap_shortcut_held();
            const auto let_go = Clock::now();  // xdotool has sent the last release
            const auto done = tray.wait_for("Idle", stop);
            const std::string typed = window.wait_for_text(expected, 5s);
            const auto changes = window.changes();
            if (typed != expected)
                ++wrong_after_stop;
            if (!done || changes.empty()) {
                std::fprintf(stderr, "run %d: typed '%s'\n", i, typed.c_str());
                continue;
            }
            stop_to_last_char.push_back(ms(changes.back().first - stop));
            let_go_to_last_char.push_back(ms(changes.back().first - let_go));
            std::fprintf(stderr, "run %d: first character %.1f ms, last %.1f ms after the press\n",
                         i, ms(changes.front().first - stop), stop_to_last_char.back());
            stop_to_done.push_back(ms(*done - stop));
        } else {
            const std::string typed = window.wait_for_text(expected, 30s);
            const auto changes = window.changes();
            const auto speech_end = microphone.speech_end(played);
            // The first dictation also loads the recognizer: not a latency of the path.
            if (typed == expected && !changes.empty() && speech_end && i > 0) {
                to_first_char.push_back(ms(changes.front().first - *speech_end) - 650.0);
                std::fprintf(stderr, "run %d: first character %.1f ms over the rule\n", i,
                             to_first_char.back());
            }
            if (typed != expected)
                std::fprintf(stderr, "run %d: typed '%s' after the end of speech\n", i,
                             typed.c_str());
            // Idle may come while the keys are still held.
            const auto stop = Clock::now();
            tap_shortcut_held();
            tray.wait_for("Idle", stop);
        }
    }

    std::printf("dictation latency, real program, fixture model, %d runs each\n", runs);
    report("end of speech + 650 ms rule -> first char", to_first_char);
    report("second press -> last character typed", stop_to_last_char);
    report("second press -> idle (done)", stop_to_done);
    report("keys of the press let go -> last character", let_go_to_last_char);
    std::printf("%-44s %d of %d\n", "texts finished by the stop typed wrong", wrong_after_stop,
                runs);
    std::printf("%-44s %8.1f ms\n", "end-of-segment silence rule (taken off above)", 650.0);
    const auto wav_seconds = [&] {
        std::FILE* p = popen(("soxi -D '" + speech.string() + "'").c_str(), "r");
        double s = 1.0;
        if (p) {
            if (std::fscanf(p, "%lf", &s) != 1)
                s = 1.0;
            pclose(p);
        }
        return s;
    }();
    report("fixture decode of the same segment", decode_times(models, wav_seconds + 0.65, runs));
    return 0;
}
