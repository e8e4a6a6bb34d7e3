// Dictation in a wlroots session: the real program under a headless sway of another user, with
// no X display, driven by the application action a key binding of the compositor runs. Its text
// reaches native GTK 3, GTK 4 and foot windows, its status window leaves them the focus, and a
// screen locker holding the session keeps the dictation out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/desktop/dictation_world.h"
#include "platform/keyboard/keyboard.h"
#include "platform/wayland/wayland_session.h"
#include "support/sway_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace vormel::test_support;
using vormel::testing::Child;
using vormel::testing::read_file;
using vormel::testing::SwaySession;

fs::path env_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? fs::path(value) : fs::path();
}

std::string text_of(const fs::path& file) {
    return fs::exists(file) ? read_file(file) : "";
}

bool action(const std::string& name) {
    return std::system(
               ("gapplication action com.quenstrallow.vormel " + name + " >/dev/null").c_str()) ==
           0;
}

class SwayDictation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(env_path("VORMEL_WORLD").empty()) << "runs inside the private world";
        work_ = env_path("VORMEL_WORLD") / "sway";
        fs::create_directories(work_);
        ASSERT_TRUE(sway_.ready()) << sway_.log();
        // A session of Wayland programs only: no X display, and nothing asks for a backend.
        ::setenv("WAYLAND_DISPLAY", sway_.socket().c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("GDK_BACKEND");
        // The seat's own keyboard, there for the whole session as a user's is.
        seat_keyboard_ = vormel::platform::keyboard::wayland_keyboard();
        ASSERT_NE(seat_keyboard_, nullptr);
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
            << (vormel_ ? vormel_->log() : "");
    }

    // Starts a receiving window and waits until it has the focus.
    Child& open(const std::string& kind, const fs::path& out) {
        const std::string title = "receiver-" + kind;
        std::vector<std::string> command =
            kind == "foot"
                ? std::vector<std::string>{"/usr/bin/foot",
                                           "--title",
                                           title,
                                           "/bin/sh",
                                           "-c",
                                           "stty -icanon -echo; exec cat > '" + out.string() + "'"}
                : std::vector<std::string>{"/usr/bin/python3",
                                           sway_.readable(env_path("VORMEL_SOURCE_DIR") /
                                                          "tests/support/wayland_receiver.py"),
                                           kind, out.string()};
        Child& child =
            sway_.start(command, kind + ".log", {"GDK_BACKEND=wayland", "GSK_RENDERER=cairo"});
        EXPECT_TRUE(eventually([&] { return sway_.focused_name() == title; }, 30s))
            << title << " has no focus; focus on \"" << sway_.focused_name() << "\"";
        return child;
    }

    fs::path work_;
    SwaySession sway_;
    std::shared_ptr<vormel::platform::keyboard::Keyboard> seat_keyboard_;
    std::unique_ptr<Program> vormel_;
};

// What the fixture model hears in any speech, spelt in several scripts.
const std::pair<std::string, std::string> kWords = {"Grüße", "ΩμέγαПривет日本語"};
constexpr const char* kTyped = "Grüße ΩμέγαПривет日本語";

TEST_F(SwayDictation, TheActionsDictateIntoNativeWindowsAndTheStatusWindowLeavesThemTheFocus) {
    const fs::path models = env_path("XDG_DATA_HOME") / "com.quenstrallow.vormel" / "models";
    ASSERT_TRUE(install_fixture_model(env_path("VORMEL_BINARY_DIR") / "fixtures" / "tiny-nemo-tdt",
                                      models, kWords));
    const fs::path speech = make_speech(work_, "hello world", false);
    ASSERT_FALSE(speech.empty());

    vormel_ = std::make_unique<Program>(VORMEL_PROGRAM, work_ / "vormel.log");
    ASSERT_TRUE(vormel_->started());
    ASSERT_TRUE(eventually([&] { return tray_status() == "Idle" || !vormel_->running(); }, 90s))
        << vormel_->log();
    ASSERT_TRUE(vormel_->running()) << vormel_->log();
    // A first start opens the main window, as a native window of the compositor.
    ASSERT_TRUE(eventually([&] { return sway_.focused_name() == "Vormel"; }, 30s))
        << "focus on \"" << sway_.focused_name() << "\"\n"
        << sway_.tree().dump(1) << "\n"
        << vormel_->log();

    struct Case {
        const char* receiver;
        const char* start;
        const char* stop;
    };
    const Case cases[] = {
        {"gtk3", "toggle-dictation", "toggle-dictation"},
        {"gtk4", "start-dictation", "stop-dictation"},
        {"foot", "toggle-dictation", "stop-dictation"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.receiver);
        const fs::path out = sway_.shared() / (std::string("received-") + c.receiver);
        Child& window = open(c.receiver, out);
        // Stopping what does not run does nothing.
        ASSERT_TRUE(action("stop-dictation"));
        ASSERT_TRUE(action(c.start));
        expect_status("Listening");
        // The status window is up, above the window, which keeps the focus.
        EXPECT_EQ(sway_.focused_name(), std::string("receiver-") + c.receiver);
        ASSERT_TRUE(play_into_microphone(speech));
        EXPECT_TRUE(eventually([&] { return text_of(out) == kTyped; }, 30s))
            << "received \"" << text_of(out) << "\"\n"
            << vormel_->log();
        // Starting what runs does nothing.
        if (std::string(c.start) == "start-dictation") {
            ASSERT_TRUE(action("start-dictation"));
            expect_status("Listening");
        }
        ASSERT_TRUE(action(c.stop));
        expect_status("Idle");
        EXPECT_EQ(sway_.focused_name(), std::string("receiver-") + c.receiver);
        if (std::string(c.receiver) != "foot")
            EXPECT_EQ(text_of(fs::path(out.string() + ".focus")), "in\n")
                << "the window lost the focus meanwhile";
        EXPECT_EQ(text_of(out), kTyped);
        EXPECT_TRUE(window.running()) << window.log();
        sway_.command_for(std::string("receiver-") + c.receiver, "kill");
        window.wait(10s);
    }

    // A screen locker takes every key: a start is refused, and nothing reaches the window.
    const fs::path out = sway_.shared() / "received-behind-locker";
    Child& window = open("gtk3", out);
    Child& locker = sway_.start({"/usr/bin/swaylock", "--color", "000000"}, "swaylock.log");
    ASSERT_TRUE(
        eventually([&] { return vormel::platform::wayland::input_inhibited_elsewhere(); }, 30s))
        << locker.log();
    ASSERT_TRUE(action("toggle-dictation"));
    expect_status("Error: secure input is enabled");
    locker.stop();
    ASSERT_TRUE(
        eventually([&] { return !vormel::platform::wayland::input_inhibited_elsewhere(); }, 10s));
    // The user clicks into the window again.
    ASSERT_TRUE(sway_.command_for("receiver-gtk3", "focus"));
    ASSERT_TRUE(eventually([&] { return sway_.focused_name() == "receiver-gtk3"; }, 10s));
    // Once the locker is gone a start goes ahead: the text it types comes after nothing.
    ASSERT_TRUE(action("toggle-dictation"));
    expect_status("Listening");
    ASSERT_TRUE(play_into_microphone(speech));
    EXPECT_TRUE(eventually([&] { return text_of(out) == kTyped; }, 30s))
        << "received \"" << text_of(out) << "\"";
    ASSERT_TRUE(action("toggle-dictation"));
    expect_status("Idle");
    EXPECT_TRUE(window.running());
    EXPECT_TRUE(vormel_->running()) << vormel_->log();
}

}  // namespace
