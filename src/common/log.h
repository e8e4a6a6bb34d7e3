// Log lines: plain text on standard error, one line per call, the component named first by the caller.
#pragma once

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

namespace vormel {

// Writes one line ("text" + '\n') to standard error in a single write, so that lines from
// different threads never interleave.
inline void log_line(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

template <class... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    log_line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace vormel
