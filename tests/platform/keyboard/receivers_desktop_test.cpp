// Under the private desktop: the same text arrives exactly in the applications people type into,
// not only in our own text window: an xterm, a GTK text view and a text area in chromium, under
// the us, de and fr layouts, with Alt held through the typing.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/typing/typing.h"
#include "platform/keyboard/keyboard.h"
#include "platform/keyboard/text_window_client.h"
#include "support/temp_dir.h"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using vormel::testing::read_file;
using namespace std::chrono_literals;
using vormel::engine::typing::insert_unicode;
using vormel::platform::keyboard::linux_keyboard;
using vormel::test_support::TextWindow;

std::string output_of(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, got);
        pclose(pipe);
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

std::string percent_decoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// `read()` once it equals `expected`, or what it gives when the time is up.
std::string wait_for(const std::function<std::string()>& read, const std::string& expected,
                     std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string now = read();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        now = read();
    }
    return now;
}

// A program of the desktop, ended when the test ends.
class Process {
  public:
    Process(std::vector<std::string> args, std::vector<std::string> env = {}) {
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment(env);
        for (char** e = environ; *e; ++e)
            environment.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

  private:
    pid_t pid_ = -1;
};

// The window named `name` (an extended regular expression), once it exists. A search ends early
// when a window it walks goes away meanwhile (browsers make and drop windows as they start), so
// an empty answer is asked again until the deadline.
std::string window_named(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string window;
    while (window.empty() && std::chrono::steady_clock::now() < deadline) {
        window = output_of("timeout 10 xdotool search --sync --onlyvisible --name '" + name +
                           "' 2>/dev/null | head -n1");
        if (window.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return window;
}

void focus(const std::string& window) {
    std::system(("xdotool windowfocus --sync " + window + " 2>/dev/null").c_str());
}

// One application the text goes into: how it is focused, emptied and read back.
struct Receiver {
    std::string name;
    std::function<void()> focus;
    std::function<void()> clear;
    std::function<std::string()> text;
};

class ReceiversDesktop : public ::testing::TestWithParam<const char*> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new fs::path(fs::temp_directory_path() /
                            ("vormel-receivers-" + std::to_string(getpid())));
        fs::create_directories(*dir_);
        // xterm: what the shell reads goes to a file, byte for byte, without waiting for Enter.
        const fs::path typed = *dir_ / "xterm.txt";
        std::ofstream(typed).close();
        xterm_ = new Process({"xterm", "-u8", "-T", "vormel-xterm", "-e", "sh", "-c",
                              "stty -echo -icanon; exec cat > '" + typed.string() + "'"},
                             {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
        // chromium: the text area's value, percent-encoded, is the window's title.
        const fs::path page = *dir_ / "area.html";
        std::ofstream(page) << R"(<!doctype html><meta charset="utf-8"><title>vormel-area:</title>
<textarea id="area" autofocus></textarea>
<script>
const area = document.getElementById("area");
area.addEventListener("input", () => { document.title = "vormel-area:" + encodeURIComponent(area.value); });
area.focus();
</script>)";
        chromium_ = new Process(
            {"chromium", "--no-sandbox", "--no-first-run", "--disable-gpu", "--ozone-platform=x11",
             "--user-data-dir=" + (*dir_ / "profile").string(), "--app=file://" + page.string()});
        view_ = new TextWindow(true);
        xterm_window_ = new std::string(window_named("^vormel-xterm$"));
        chromium_window_ = new std::string(window_named("^vormel-area:"));
    }
    static void TearDownTestSuite() {
        delete view_;
        delete chromium_;
        delete xterm_;
        delete xterm_window_;
        delete chromium_window_;
        std::error_code ignored;
        fs::remove_all(*dir_, ignored);
        delete dir_;
        std::system("setxkbmap us");
    }
    void SetUp() override {
        ASSERT_NE(display_, nullptr);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + GetParam()).c_str()), 0);
    }
    void TearDown() override {
        if (display_)
            XCloseDisplay(display_);
    }

    std::vector<Receiver> receivers() {
        const fs::path typed = *dir_ / "xterm.txt";
        auto xterm_from = std::make_shared<std::size_t>(0);
        return {
            {"xterm", [] { focus(*xterm_window_); },
             [typed, xterm_from] { *xterm_from = read_file(typed).size(); },
             [typed, xterm_from] { return read_file(typed).substr(*xterm_from); }},
            {"GTK text view", [] { focus(std::to_string(view_->xid())); }, [] { view_->clear(); },
             [] { return view_->text(); }},
            {"chromium text area", [] { focus(*chromium_window_); },
             [] {
                 std::system("xdotool key --clearmodifiers ctrl+a BackSpace");
                 wait_for([] { return output_of("xdotool getwindowname " + *chromium_window_); },
                          "vormel-area:");
             },
             [] {
                 const std::string title = output_of("xdotool getwindowname " + *chromium_window_);
                 const std::string prefix = "vormel-area:";
                 return title.starts_with(prefix) ? percent_decoded(title.substr(prefix.size()))
                                                  : "<title: " + title + ">";
             }},
        };
    }

    void key(KeyCode keycode, bool down) {
        XTestFakeKeyEvent(display_, keycode, down ? True : False, CurrentTime);
        XSync(display_, False);
    }
    std::vector<int> keys_down() {
        char keys[32];
        XQueryKeymap(display_, keys);
        std::vector<int> down;
        for (int kc = 0; kc < 256; ++kc)
            if (keys[kc / 8] & (1 << (kc % 8)))
                down.push_back(kc);
        return down;
    }

    Display* display_ = XOpenDisplay(nullptr);
    static inline fs::path* dir_ = nullptr;
    static inline Process* xterm_ = nullptr;
    static inline Process* chromium_ = nullptr;
    static inline TextWindow* view_ = nullptr;
    static inline std::string* xterm_window_ = nullptr;
    static inline std::string* chromium_window_ = nullptr;
};

TEST_P(ReceiversDesktop, EveryReceiverGetsTheExactTextWhileAltIsHeld) {
    ASSERT_FALSE(xterm_window_->empty()) << "xterm did not come up";
    ASSERT_FALSE(chromium_window_->empty()) << "chromium did not come up";
    ASSERT_NE(view_->xid(), 0u) << "the text view did not come up";
    const KeyCode alt = XKeysymToKeycode(display_, XK_Alt_L);
    const std::vector<std::string> texts = {"Hello, world 42", "Grüße ÜÉÑ äöü ß", "ok 😀 fine"};
    auto keyboard = linux_keyboard();
    for (auto& receiver : receivers()) {
        SCOPED_TRACE(receiver.name);
        receiver.focus();
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            receiver.clear();
            key(alt, true);
            insert_unicode(*keyboard, text);
            EXPECT_EQ(keys_down(), std::vector<int>{alt});
            key(alt, false);
            EXPECT_EQ(wait_for(receiver.text, text), text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, ReceiversDesktop, ::testing::Values("us", "de", "fr"),
                         [](const auto& layout) { return std::string(layout.param); });

}  // namespace
