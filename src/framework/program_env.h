// The environment of the processes this program starts: the web processes that show its pages,
// and the other programs (the URL handler, a restart of itself).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vormel::framework {

// Sets what the web processes read when they start, unless the user's environment already names
// it: JavaScriptCore runs our pages in its interpreter, without its compilers. Call it while this
// is the only thread, before the first page.
void prepare_web_process_environment();

// An environment for exec: its "NAME=value" entries, and their null-terminated array.
class Environment {
  public:
    explicit Environment(std::vector<std::string> entries) : entries_(std::move(entries)) {}
    const std::vector<std::string>& entries() const { return entries_; }
    // Valid until this object changes or ends.
    char** data();

  private:
    std::vector<std::string> entries_;
    std::vector<char*> pointers_;
};

// This process's environment without what prepare_web_process_environment set, for the other
// programs this one starts: the user's browser may be a WebKit one.
Environment environment_for_programs();

}  // namespace vormel::framework
