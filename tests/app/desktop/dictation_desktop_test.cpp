// Dictation from end to end with the real program: the shortcut pressed in another window,
// speech played into the microphone, the words arriving in that window. The program under test
// is the build tree's, or the installed one named by VORMEL_E2E_PROGRAM.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "app/desktop/dictation_world.h"
#include "framework/gtk/x_display.h"
#include "platform/permissions/keyboard_holder.h"
#include "support/status_notifier_host.h"

// Last: Xlib's macros would clash with the headers above.
#include <X11/Xlib.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vormel::test_support;
using vormel::framework::test_support::XDisplay;
using vormel::framework::test_support::XWindowId;
using vormel::test_support::KeyboardHolder;

fs::path program() {
    if (const char* installed = std::getenv("VORMEL_E2E_PROGRAM"))
        return installed;
    return VORMEL_PROGRAM;
}

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

void focus(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

class Dictation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(env_path("VORMEL_WORLD").empty()) << "runs inside the private world";
        work_ = env_path("VORMEL_WORLD") / "dictation";
        fs::create_directories(work_);
        models_ = env_path("XDG_DATA_HOME") / "com.quenstrallow.vormel" / "models";
    }

    // The small generated model, installed where the program looks for it.
    bool install_model() {
        return install_fixture_model(env_path("VORMEL_BINARY_DIR") / "fixtures" / "tiny-nemo-tdt",
                                     models_);
    }

    // The program with its tray on the bus (the shortcut is registered in the same start-up
    // step, before the tray can be read) and the text window focused again.
    void start(TextWindow& window) {
        ASSERT_NE(window.xid(), 0u) << "the text window did not come up";
        vormel_ = std::make_unique<Program>(program(), work_ / "vormel.log");
        ASSERT_TRUE(vormel_->started()) << program();
        ASSERT_TRUE(eventually([&] { return tray_status() == "Idle" || !vormel_->running(); }, 90s))
            << "no idle tray; log:\n"
            << vormel_->log();
        ASSERT_TRUE(vormel_->running()) << vormel_->log();
        focus(window.xid());
    }

    void expect_status(const std::string& prefix, std::chrono::seconds limit = 30s) {
        std::optional<std::string> seen;
        EXPECT_TRUE(eventually(
            [&] {
                seen = tray_status();
                return seen && seen->starts_with(prefix);
            },
            limit))
            << "tray status " << seen.value_or("(none)") << ", wanted " << prefix << "; log:\n"
            << vormel_->log();
    }

    fs::path work_, models_;
    std::unique_ptr<Program> vormel_;
};

constexpr const char* kTyped = "Hello world";

TEST_F(Dictation, TheShortcutDictatesIntoTheFocusedWindowAndASecondDictationAppends) {
    ASSERT_TRUE(install_model());
    const fs::path speech = make_speech(work_, "hello world", false);
    ASSERT_FALSE(speech.empty());
    TextWindow window;
    start(window);

    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");
    ASSERT_TRUE(play_into_microphone(speech));
    EXPECT_EQ(window.wait_for_text(kTyped, 30s), kTyped);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Idle");

    // A new dictation starts its count again: its first text has no joining space.
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");
    ASSERT_TRUE(play_into_microphone(speech));
    const std::string twice = std::string(kTyped) + kTyped;
    EXPECT_EQ(window.wait_for_text(twice, 30s), twice);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Idle");
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

// What a key binding of the desktop runs reaches the running program beside its grabbed
// shortcut: either one stops what the other started.
TEST_F(Dictation, TheToggleActionAndTheShortcutStopWhatTheOtherStarted) {
    ASSERT_TRUE(install_model());
    const fs::path speech = make_speech(work_, "hello world", false);
    ASSERT_FALSE(speech.empty());
    TextWindow window;
    start(window);
    const std::string toggle = "gapplication action com.quenstrallow.vormel toggle-dictation";

    ASSERT_EQ(std::system(toggle.c_str()), 0);
    expect_status("Listening");
    ASSERT_TRUE(play_into_microphone(speech));
    EXPECT_EQ(window.wait_for_text(kTyped, 30s), kTyped);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Idle");

    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");
    ASSERT_EQ(std::system(toggle.c_str()), 0);
    // Stopped, with nothing said this time.
    expect_status("Error: no speech detected");
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

TEST_F(Dictation, TwoSegmentsAreTypedWhileTheDictationRunsWithTheJoiningSpace) {
    ASSERT_TRUE(install_model());
    const fs::path speech = make_speech(work_, "hello world", true, 1.5);
    ASSERT_FALSE(speech.empty());
    TextWindow window;
    start(window);

    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");
    ASSERT_TRUE(play_into_microphone(speech));
    const std::string both = std::string(kTyped) + " " + kTyped;
    EXPECT_EQ(window.wait_for_text(both, 30s), both);
    // Both texts arrived before the stop.
    const auto status = tray_status();
    EXPECT_TRUE(status && (status->starts_with("Listening") || *status == "Processing..."))
        << status.value_or("(none)");
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Idle");
}

// Keys posted while another client holds the keyboard would reach that client (a password
// prompt, a screen locker, an open menu), not the focused window.
TEST_F(Dictation, AStartWhileAnotherClientHoldsTheKeyboardIsRefused) {
    ASSERT_TRUE(install_model());
    TextWindow window;
    start(window);
    KeyboardHolder holder;
    ASSERT_TRUE(holder.grab());
    // The tray answers over the bus, so its Start Dictation still reaches the program.
    ASSERT_TRUE(tray_click("Start Dictation  Alt Space"));
    // The tray says a start failed; nothing opens, as no setting lets go of the keyboard.
    expect_status("Error: Start failed");
    EXPECT_TRUE(eventually(
        [&] {
            return vormel_->log().find("Start Dictation failed: secure input is enabled") !=
                   std::string::npos;
        },
        10s))
        << vormel_->log();
    holder.release();

    ASSERT_TRUE(tray_click("Start Dictation  Alt Space"));
    expect_status("Listening");
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Error: no speech detected");
}

TEST_F(Dictation, ATextFinishedWhileTheKeyboardIsHeldElsewhereWaitsAndIsTypedWhenItIsFree) {
    ASSERT_TRUE(install_model());
    const fs::path speech = make_speech(work_, "hello world", false);
    ASSERT_FALSE(speech.empty());
    TextWindow window;
    start(window);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");

    KeyboardHolder holder;
    ASSERT_TRUE(holder.grab());
    ASSERT_TRUE(play_into_microphone(speech));
    // The recognised text waits in processing for the keyboard.
    expect_status("Processing");
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(window.text(), "");
    holder.release();
    EXPECT_EQ(holder.keys_received(), 0);
    EXPECT_EQ(window.wait_for_text(kTyped, 30s), kTyped);
    expect_status("Listening");
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Idle");
}

TEST_F(Dictation, ATextTheKeyboardIsHeldFromTooLongIsReportedAsNotTyped) {
    ASSERT_TRUE(install_model());
    const fs::path speech = make_speech(work_, "hello world", false);
    ASSERT_FALSE(speech.empty());
    TextWindow window;
    start(window);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");

    KeyboardHolder holder;
    ASSERT_TRUE(holder.grab());
    ASSERT_TRUE(play_into_microphone(speech));
    expect_status("Error: secure input is enabled");
    holder.release();
    EXPECT_EQ(holder.keys_received(), 0);
    // The text was given up, not kept for later: nothing arrives once the keyboard is free.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(window.text(), "");
    ASSERT_TRUE(press_keys("alt+space"));
    // The stop reports the segment's failure once more, as nothing was typed.
    expect_status("Error: secure input is enabled");
    EXPECT_EQ(window.text(), "");
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

// The private world's sound server stopped, as a hung one is, until resumed or dropped.
class StoppedSoundServer {
  public:
    StoppedSoundServer() {
        std::ifstream(env_path("XDG_RUNTIME_DIR") / "pulse" / "pid") >> pid_;
        if (pid_ > 0 && ::kill(pid_, SIGSTOP) != 0)
            pid_ = -1;
    }
    ~StoppedSoundServer() { resume(); }
    StoppedSoundServer(const StoppedSoundServer&) = delete;
    StoppedSoundServer& operator=(const StoppedSoundServer&) = delete;
    bool stopped() const { return pid_ > 0; }
    void resume() {
        if (pid_ > 0)
            ::kill(pid_, SIGCONT);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// Clients' streams recording from the sound server's sources (the virtual microphone's own
// remapping stream aside): ours while the microphone is open.
std::optional<std::string> recording_streams() {
    FILE* pipe = ::popen("pactl list short source-outputs 2>/dev/null", "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    if (::pclose(pipe) != 0)
        return std::nullopt;
    std::string clients;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (line.find("protocol-native") != std::string::npos)
            clients += line + "\n";
    return clients;
}

// A sound server that has stopped answering: the start waits for it off the main thread, so the
// tray keeps answering, and within its own limit it says that the server did not answer.
TEST_F(Dictation, AStartWhileTheSoundServerHangsKeepsTheTrayAnsweringAndSaysSo) {
    ASSERT_TRUE(install_model());
    TextWindow window;
    start(window);
    const std::string said =
        "Error: no default input device: the sound server did not answer within 5 seconds";
    {
        StoppedSoundServer server;
        ASSERT_TRUE(server.stopped());
        ASSERT_TRUE(press_keys("alt+space"));
        std::optional<std::string> seen;
        int answered = 0;
        // Well within libpulse's own half minute. A main thread held by the start would answer
        // no read until the start gave up (each unanswered read takes the reader's 5 s), so
        // reads answered before the report show that it waited elsewhere.
        const bool reported = eventually(
            [&] {
                seen = tray_status();
                answered += seen && seen != said ? 1 : 0;
                return seen == said;
            },
            20s);
        EXPECT_TRUE(reported) << "tray status " << seen.value_or("(none)") << "; log:\n"
                              << vormel_->log();
        EXPECT_GE(answered, 3) << "the tray did not answer while the start waited";
    }
    // Answering again, the server gives the next start its microphone.
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Listening");
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Error: no speech detected");
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

// Started from the tray while the sound server is slow, stopped half a second later: the stop
// ends that dictation whatever it came through, and the microphone is let go.
TEST_F(Dictation, AStopWhileTheStartWaitsForTheSoundServerEndsThatDictation) {
    ASSERT_TRUE(install_model());
    TextWindow window;
    struct Case {
        const char* what;
        std::function<bool()> stop;
    };
    const Case cases[] = {
        {"the shortcut", [] { return press_keys("alt+space"); }},
        // The item still offers a start: the first one has not come to its phase yet.
        {"the tray item again", [] { return tray_click("Start Dictation  Alt Space"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A program of its own each time, so that the report looked for is this case's.
        vormel_.reset();
        start(window);
        {
            StoppedSoundServer server;
            ASSERT_TRUE(server.stopped());
            ASSERT_TRUE(tray_click("Start Dictation  Alt Space"));
            // The user's timing, not a proof: the stop comes while the start still waits.
            std::this_thread::sleep_for(500ms);
            ASSERT_TRUE(c.stop());
            std::this_thread::sleep_for(300ms);
        }
        expect_status("Error: no speech detected");
        EXPECT_TRUE(eventually([] { return recording_streams() == std::string(); }, 10s))
            << "the microphone is still open: " << recording_streams().value_or("(none)");
        const auto status = tray_status();
        EXPECT_TRUE(status && !status->starts_with("Listening")) << status.value_or("(none)");
        EXPECT_EQ(vormel_->log().find("Start Dictation failed: busy"), std::string::npos)
            << vormel_->log();
    }
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

// The shortcut only toggles: without the model the refusal shows in the tray. The tray's own
// Start Dictation takes the user to the model step of the main window.
TEST_F(Dictation, WithoutTheModelTheShortcutReportsItAndTheTrayOpensTheModelStep) {
    fs::remove_all(models_);  // the tests share one world
    XDisplay x;
    ASSERT_TRUE(x.connected());
    // A panel shows the tray, so that a close may hide the main window.
    vormel::test_support::StatusNotifierHost panel(SNI_HOST_SCRIPT);
    ASSERT_TRUE(panel.ready());
    TextWindow window;
    start(window);
    ASSERT_TRUE(press_keys("alt+space"));
    expect_status("Error: model not downloaded");
    EXPECT_EQ(window.text(), "");

    const XWindowId main = x.find_shown_by_class("vormel");
    ASSERT_NE(main, 0u);
    x.send_delete(main);  // a close only hides it
    ASSERT_TRUE(x.becomes_mapped(main, false));
    ASSERT_TRUE(tray_click("Start Dictation  Alt Space"));
    EXPECT_TRUE(x.becomes_mapped(main, true)) << vormel_->log();
    expect_status("Error: Model needed - opened setup");
    EXPECT_TRUE(vormel_->running());
}

}  // namespace
