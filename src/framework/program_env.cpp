#include "framework/program_env.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern char** environ;

namespace vormel::framework {

namespace {

// Our pages are a few small scripts that run mostly once: the compilers' code, threads and data
// cost each web process about 3 MiB and make no page open faster.
constexpr std::string_view kWebProcessSettings[][2] = {{"JSC_useJIT", "0"}};

// Names this process set itself (not the user): only main-thread start-up writes it.
std::vector<std::string>& set_here() {
    static std::vector<std::string> names;
    return names;
}

}  // namespace

void prepare_web_process_environment() {
    for (const auto& [name, value] : kWebProcessSettings) {
        const std::string key(name);
        if (std::getenv(key.c_str()) != nullptr)
            continue;
        if (::setenv(key.c_str(), std::string(value).c_str(), 0) == 0)
            set_here().push_back(key);
    }
}

char** Environment::data() {
    pointers_.clear();
    for (auto& entry : entries_)
        pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
    return pointers_.data();
}

Environment environment_for_programs() {
    std::vector<std::string> out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text = *entry;
        const auto& ours = set_here();
        if (std::ranges::find(ours, text.substr(0, text.find('='))) == ours.end())
            out.emplace_back(text);
    }
    return Environment(std::move(out));
}

}  // namespace vormel::framework
