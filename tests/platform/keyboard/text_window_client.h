// The text window of text_window.py: a GTK text field in a process of its own, standing in for
// the application the user types into; driven over its stdin and stdout.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace vormel::test_support {

class TextWindow {
  public:
    // Starts the window and waits for it to be shown; xid() is 0 when it did not come up. A
    // multi-line window is a text view, as an editor has; otherwise a one-line entry.
    explicit TextWindow(bool multi_line = false);
    ~TextWindow();
    TextWindow(const TextWindow&) = delete;
    TextWindow& operator=(const TextWindow&) = delete;

    unsigned long xid() const { return xid_; }
    bool clear();
    std::string text();
    // Every change since the last clear: when it happened (steady clock) and the text after it.
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> changes();
    // Every key but a modifier pressed since the last clear: its name and the Ctrl, Alt and
    // Super bits of the state it carried (GDK's masks).
    std::vector<std::pair<std::string, unsigned>> keys();
    // The field's text once it equals `expected`, or what it holds when `timeout` has passed.
    std::string wait_for_text(const std::string& expected,
                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    std::string ask(const std::string& command);

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    unsigned long xid_ = 0;
    std::string buffer_;
};

}  // namespace vormel::test_support
