#include "platform/process/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace vormel::platform::process {

namespace {

// The null-terminated arrays exec takes, over strings kept alive beside them.
struct Argv {
    explicit Argv(const Command& command) {
        texts.push_back(command.program.string());
        texts.insert(texts.end(), command.arguments.begin(), command.arguments.end());
        if (command.environment)
            environment_texts = *command.environment;
        for (auto& text : texts)
            argv.push_back(text.data());
        argv.push_back(nullptr);
        for (auto& text : environment_texts)
            envp.push_back(text.data());
        envp.push_back(nullptr);
    }
    char** environment(const Command& command) {
        return command.environment ? envp.data() : environ;
    }
    std::vector<std::string> texts;
    std::vector<std::string> environment_texts;
    std::vector<char*> argv;
    std::vector<char*> envp;
};

void reap(pid_t pid, int& status) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Every signal to its default disposition and none blocked, through the system calls themselves:
// the C library keeps two signals of its own out of reach, and its posix_spawn leaves those
// ignored in the child.
void to_defaults() {
    struct KernelAction {
        void (*handler)(int);
        unsigned long flags;
        void (*restorer)();
        std::uint64_t mask;
    };
    const KernelAction fresh{SIG_DFL, 0, nullptr, 0};
    for (int sig = 1; sig <= 64; ++sig)
        ::syscall(SYS_rt_sigaction, sig, &fresh, nullptr, sizeof(std::uint64_t));
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof(std::uint64_t));
}

// The first executable `name` in the PATH of the child's environment (or ours), as execvp finds
// it; the error is an errno value.
std::expected<std::string, int> in_search_path(const std::string& name, const Command& command) {
    if (name.find('/') != std::string::npos)
        return name;
    std::string search = "/usr/local/bin:/usr/bin:/bin";
    if (command.environment) {
        for (const auto& entry : *command.environment) {
            if (entry.starts_with("PATH="))
                search = entry.substr(5);
        }
    } else if (const char* ours = ::getenv("PATH"); ours != nullptr) {
        search = ours;
    }
    int error = ENOENT;
    std::size_t from = 0;
    for (;;) {
        const std::size_t colon = search.find(':', from);
        std::string dir = search.substr(from, colon == std::string::npos ? colon : colon - from);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        if (errno == EACCES)
            error = EACCES;
        if (colon == std::string::npos)
            return std::unexpected(error);
        from = colon + 1;
    }
}

}  // namespace

Child::Child(Child&& other) noexcept : pid_(other.pid_) {
    other.pid_ = -1;
}

Child::~Child() {
    if (pid_ <= 0)
        return;
    // The child may run for as long as it likes (a browser); a waiter reaps it.
    std::thread([pid = pid_] {
        int status = 0;
        reap(pid, status);
    }).detach();
}

Exit Child::wait_for(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto pause = std::chrono::microseconds(500);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        if (done < 0 && errno != EINTR) {
            pid_ = -1;
            return Exit{Exit::Kind::Lost};
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            reap(pid_, status);
            pid_ = -1;
            return Exit{Exit::Kind::TimedOut, SIGKILL};
        }
        std::this_thread::sleep_for(pause);
        pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (WIFEXITED(status))
        return Exit{Exit::Kind::Exited, WEXITSTATUS(status)};
    return Exit{Exit::Kind::Signalled, WTERMSIG(status)};
}

std::expected<Child, std::string> start(const Command& command) {
    Argv argv(command);
    std::string path = argv.texts.front();
    if (command.search_path) {
        auto found = in_search_path(path, command);
        if (!found)
            return std::unexpected(std::string(std::strerror(found.error())));
        path = std::move(*found);
    }
    char** envp = argv.environment(command);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int report[2] = {-1, -1};
    if (null_in < 0 || null_out < 0 || ::pipe2(report, O_CLOEXEC) != 0) {
        const int why = errno;
        for (const int fd : {null_in, null_out, report[0], report[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        return std::unexpected(std::string(std::strerror(why)));
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here: another thread may have held any lock.
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(null_out, STDOUT_FILENO);
        if (command.quiet)
            ::dup2(null_out, STDERR_FILENO);
        // Marked, not closed: the report pipe must stay open until the exec.
        ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
        to_defaults();
        ::execve(path.c_str(), argv.argv.data(), envp);
        const int why = errno;
        (void)!::write(report[1], &why, sizeof why);
        ::_exit(127);
    }
    const int fork_error = errno;
    ::close(null_in);
    ::close(null_out);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return std::unexpected(std::string(std::strerror(fork_error)));
    }
    // The pipe closes without a word when the exec succeeded.
    int why = 0;
    ssize_t got = 0;
    do {
        got = ::read(report[0], &why, sizeof why);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof why)) {
        int status = 0;
        reap(pid, status);
        return std::unexpected(std::string(std::strerror(why)));
    }
    return Child(pid);
}

std::string replace_process(const Command& command) {
    Argv argv(command);
    // Marked, not closed: should the exec fail, this process still has its descriptors.
    ::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    // A disposition set to "ignore" survives exec; a handler does not, so only those change.
    std::array<struct sigaction, NSIG> before{};
    std::array<bool, NSIG> changed{};
    for (int sig = 1; sig < NSIG; ++sig) {
        if (::sigaction(sig, nullptr, &before[sig]) == 0 && before[sig].sa_handler == SIG_IGN) {
            struct sigaction fresh {};
            fresh.sa_handler = SIG_DFL;
            changed[sig] = ::sigaction(sig, &fresh, nullptr) == 0;
        }
    }
    sigset_t none;
    sigset_t mask;
    sigemptyset(&none);
    ::pthread_sigmask(SIG_SETMASK, &none, &mask);
    if (command.search_path)
        ::execvpe(argv.texts.front().c_str(), argv.argv.data(), argv.environment(command));
    else
        ::execve(argv.texts.front().c_str(), argv.argv.data(), argv.environment(command));
    const std::string why = std::strerror(errno);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (changed[sig])
            ::sigaction(sig, &before[sig], nullptr);
    }
    return why;
}

}  // namespace vormel::platform::process
