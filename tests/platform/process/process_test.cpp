// Children start clean whatever this process ignores, blocks or holds open; a deadline kills and
// reaps; a child let go is reaped all the same.
#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/temp_dir.h"

namespace vormel::platform::process {
namespace {

namespace fs = std::filesystem;

// Builtins only: the shell blocks every signal for a moment around each fork, so a command it
// ran could see that mask instead of the one it was started with.
constexpr const char* kInspect =
    "while read -r name value; do\n"
    "  case \"$name\" in SigIgn:|SigBlk:) echo \"$name $value\" >&3 ;; esac\n"
    "done < /proc/$$/status\n"
    "[ -e /proc/$$/fd/100 ] && echo 'fd 100 open' >&3\n"
    "[ /proc/$$/fd/0 -ef /dev/null ] && echo 'stdin null' >&3\n"
    "[ /proc/$$/fd/1 -ef /dev/null ] && echo 'stdout null' >&3\n"
    "exit 0\n";

// The script's findings go to the file named by its first argument, on descriptor 3.
Command inspecting(const fs::path& script, const fs::path& out) {
    Command command;
    command.program = "/bin/sh";
    command.arguments = {"-c", "exec 3>\"$1\"; . \"$2\"", "inspect", out.string(), script.string()};
    return command;
}

// This process as a desktop program is: SIGPIPE ignored, a signal blocked, a stray descriptor.
struct Unclean {
    Unclean() {
        ignored = ::signal(SIGPIPE, SIG_IGN);
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &blocked, &mask);
        const int opened = ::open("/dev/null", O_RDONLY);  // inheritable: no O_CLOEXEC
        stray = ::dup2(opened, 100);
        ::close(opened);
    }
    ~Unclean() {
        ::close(stray);
        ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
        ::signal(SIGPIPE, ignored);
    }
    Unclean(const Unclean&) = delete;
    Unclean& operator=(const Unclean&) = delete;
    sighandler_t ignored;
    sigset_t mask;
    int stray;
};

TEST(Process, ChildrenStartWithDefaultSignalsAnEmptyMaskAndNoneOfOurDescriptors) {
    vormel::testing::TempDir dir;
    const fs::path script = dir.path() / "inspect.sh";
    vormel::testing::write_file(script, kInspect);
    const std::string clean = "SigBlk: 0000000000000000\nSigIgn: 0000000000000000\n";
    struct Case {
        const char* how;
        std::function<void(const Command&)> launch;
        std::string expected;
    };
    const Case cases[] = {
        {"started",
         [](const Command& command) {
             auto child = start(command);
             ASSERT_TRUE(child.has_value()) << child.error();
             const Exit end = child->wait_for(std::chrono::seconds(20));
             EXPECT_EQ(end.kind, Exit::Kind::Exited);
         },
         clean + "stdin null\nstdout null\n"},
        {"replacing-a-process",
         [](const Command& command) {
             const pid_t pid = ::fork();
             if (pid == 0) {
                 // A replaced process keeps its own standard streams.
                 int streams[2];
                 if (::pipe(streams) != 0 || ::dup2(streams[0], STDIN_FILENO) < 0 ||
                     ::dup2(streams[1], STDOUT_FILENO) < 0)
                     ::_exit(126);
                 replace_process(command);
                 ::_exit(127);
             }
             int status = 0;
             ASSERT_EQ(::waitpid(pid, &status, 0), pid);
             EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
         },
         clean},
    };
    for (const auto& c : cases) {
        const fs::path out = dir.path() / (std::string(c.how) + ".txt");
        {
            Unclean unclean;
            ASSERT_EQ(unclean.stray, 100);
            c.launch(inspecting(script, out));
        }
        EXPECT_EQ(vormel::testing::read_file(out), c.expected) << c.how;
    }
}

TEST(Process, HowAChildEndsAndADeadlineThatKillsAndReaps) {
    struct Case {
        const char* script;
        Exit::Kind kind;
        int code;
    };
    const Case cases[] = {
        {"exit 0", Exit::Kind::Exited, 0},
        {"exit 3", Exit::Kind::Exited, 3},
        {"kill -SEGV $$", Exit::Kind::Signalled, SIGSEGV},
        {"exec sleep 30", Exit::Kind::TimedOut, SIGKILL},
    };
    for (const auto& c : cases) {
        Command command;
        command.program = "/bin/sh";
        command.arguments = {"-c", c.script};
        auto child = start(command);
        ASSERT_TRUE(child.has_value()) << child.error();
        const pid_t pid = child->pid();
        const Exit end = child->wait_for(std::chrono::milliseconds(300));
        EXPECT_EQ(end.kind, c.kind) << c.script;
        EXPECT_EQ(end.code, c.code) << c.script;
        // Reaped: no child of that number is left to wait for.
        int status = 0;
        errno = 0;
        EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << c.script;
        EXPECT_EQ(errno, ECHILD) << c.script;
    }
}

TEST(Process, AChildLetGoIsReapedWhenItEnds) {
    Command command;
    command.program = "/bin/true";
    pid_t pid = -1;
    {
        auto child = start(command);
        ASSERT_TRUE(child.has_value()) << child.error();
        pid = child->pid();
    }
    // A zombie keeps its /proc entry until it is reaped; bounded by the reap that should come.
    const fs::path entry = "/proc/" + std::to_string(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fs::exists(entry) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(fs::exists(entry));
}

TEST(Process, AProgramThatCannotStartIsAnErrorWithTheSystemsReason) {
    for (const bool search : {false, true}) {
        Command command;
        command.program = search ? "vormel-no-such-program" : "/nonexistent/vormel-program";
        command.search_path = search;
        const auto child = start(command);
        ASSERT_FALSE(child.has_value());
        EXPECT_EQ(child.error(), "No such file or directory");
    }
    Command command;
    command.program = "/nonexistent/vormel-program";
    EXPECT_EQ(replace_process(command), "No such file or directory");
}

}  // namespace
}  // namespace vormel::platform::process
