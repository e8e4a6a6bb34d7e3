// Memory of a process and every process below it, read from /proc: PSS (each shared page split
// among the processes that map it, so the sum counts a page once) and USS (pages only one
// process maps), in KiB; the anonymous part of the PSS (heaps, stacks, JIT code: what the tree
// itself wrote, untouched by other programs that map the same libraries); and the PSS of the web
// processes alone.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/process_tree.h"

namespace vormel::bench {

struct TreeMemory {
    long pss_kib = 0;
    long uss_kib = 0;
    long anon_kib = 0;
    long web_pss_kib = 0;  // the WebKitWebProcess children alone
    int processes = 0;
    int web_processes = 0;
};

inline long rollup_field(const std::string& text, const std::string& key) {
    const auto at = text.find("\n" + key);
    if (at == std::string::npos)
        return 0;
    return std::stol(text.substr(at + 1 + key.size()));
}

using testing::process_tree;
using testing::processes_under;
using testing::ProcessTree;

inline TreeMemory tree_memory(pid_t root) {
    const auto tree = process_tree();
    const auto& names = tree.names;
    TreeMemory memory;
    for (const pid_t pid : processes_under(tree, root)) {
        std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::stringstream text;
        text << "\n" << file.rdbuf();
        const long pss = rollup_field(text.str(), "Pss:");
        memory.pss_kib += pss;
        memory.anon_kib += rollup_field(text.str(), "Pss_Anon:");
        memory.uss_kib +=
            rollup_field(text.str(), "Private_Clean:") + rollup_field(text.str(), "Private_Dirty:");
        const auto name = names.find(pid);
        if (name != names.end() && name->second.starts_with("WebKitWebProces")) {
            memory.web_pss_kib += pss;
            ++memory.web_processes;
        }
        ++memory.processes;
    }
    return memory;
}

// With VORMEL_BENCH_SMAPS_DIR set, copies /proc/PID/smaps of this process and of each process
// below it to DIR/STATE-main.smaps and DIR/STATE-COMM-PID.smaps, for web_process_maps.sh.
inline void save_smaps(const std::string& state) {
    const char* dir = std::getenv("VORMEL_BENCH_SMAPS_DIR");
    if (dir == nullptr || *dir == '\0')
        return;
    const auto tree = process_tree();
    const pid_t self = getpid();
    for (const pid_t pid : processes_under(tree, self)) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
        std::string name = "main";
        if (pid != self) {
            const auto found = tree.names.find(pid);
            name =
                (found != tree.names.end() ? found->second : "child") + "-" + std::to_string(pid);
        }
        std::ofstream out(std::string(dir) + "/" + state + "-" + name + ".smaps");
        out << in.rdbuf();
    }
}

// The shared libraries this process has mapped.
inline std::set<std::string> mapped_libraries() {
    std::set<std::string> libraries;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            libraries.insert(line.substr(slash));
    }
    return libraries;
}

inline bool has_library(const std::set<std::string>& libraries, const std::string& name) {
    for (const auto& path : libraries) {
        if (path.find(name) != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace vormel::bench
