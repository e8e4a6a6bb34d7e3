#include "platform/keyboard/text_window_client.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>
#include <thread>

#include "support/line_reader.h"

extern char** environ;

namespace vormel::test_support {

using namespace std::chrono_literals;

TextWindow::TextWindow(bool multi_line) {
    int in[2], out[2];
    if (pipe(in) != 0)
        return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = TEXT_WINDOW_SCRIPT;
    std::string kind = multi_line ? "view" : "";
    std::array<char*, 4> argv{const_cast<char*>("/usr/bin/python3"), script.data(),
                              multi_line ? kind.data() : nullptr, nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
    const std::string id =
        pid_ > 0 ? vormel::testing::read_line(from_, buffer_, 30s).value_or("") : std::string();
    xid_ = id.empty() ? 0 : std::stoul(id);
}

TextWindow::~TextWindow() {
    if (to_ >= 0)
        close(to_);  // end of input: the window quits
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0)
        close(from_);
}

bool TextWindow::clear() {
    return ask("clear") == "ok";
}

std::string TextWindow::text() {
    const std::string line = ask("text");
    if (line.empty())
        return "<no answer>";
    return nlohmann::json::parse(line).get<std::string>();
}

std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> TextWindow::changes() {
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> out;
    const auto list = nlohmann::json::parse(ask("changes"), nullptr, false);
    if (!list.is_array())
        return out;
    for (const auto& change : list) {
        // Python's monotonic clock and the steady clock are both CLOCK_MONOTONIC here.
        const auto since_boot = std::chrono::duration<double>(change[0].get<double>());
        out.emplace_back(
            std::chrono::steady_clock::time_point(
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(since_boot)),
            change[1].get<std::string>());
    }
    return out;
}

std::vector<std::pair<std::string, unsigned>> TextWindow::keys() {
    std::vector<std::pair<std::string, unsigned>> out;
    const auto list = nlohmann::json::parse(ask("keys"), nullptr, false);
    if (!list.is_array())
        return out;
    for (const auto& key : list)
        out.emplace_back(key[0].get<std::string>(), key[1].get<unsigned>());
    return out;
}

std::string TextWindow::wait_for_text(const std::string& expected,
                                      std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string now = text();
    while (now != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        now = text();
    }
    return now;
}

std::string TextWindow::ask(const std::string& command) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return {};
    return vormel::testing::read_line(from_, buffer_, 30s).value_or("");
}

}  // namespace vormel::test_support
