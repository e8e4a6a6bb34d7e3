// Memory of a process and every process below it, read from /proc: PSS (each shared page split
// among the processes that map it, so the sum counts a page once) and USS (pages only one
// process maps), in KiB; the anonymous part of the PSS (heaps, stacks, JIT code: what the tree
// itself wrote, untouched by other programs that map the same libraries); and the PSS of the web
// processes alone.
#pragma once

#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

inline TreeMemory tree_memory(pid_t root) {
    // parent -> children, and each process's command name
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, std::string> names;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            const std::string name = entry->d_name;
            if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream file("/proc/" + name + "/stat");
            std::string stat;
            std::getline(file, stat);
            const auto open = stat.find('(');
            const auto close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos || close + 2 > stat.size())
                continue;
            std::istringstream rest(stat.substr(close + 2));
            std::string state;
            pid_t parent = -1;
            rest >> state >> parent;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            children.emplace(parent, pid);
            names[pid] = stat.substr(open + 1, close - open - 1);
        }
        closedir(proc);
    }
    TreeMemory memory;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        auto [first, last] = children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
        std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::stringstream text;
        text << "\n" << file.rdbuf();
        const long pss = rollup_field(text.str(), "Pss:");
        memory.pss_kib += pss;
        memory.anon_kib += rollup_field(text.str(), "Pss_Anon:");
        memory.uss_kib +=
            rollup_field(text.str(), "Private_Clean:") + rollup_field(text.str(), "Private_Dirty:");
        if (names[pid].starts_with("WebKitWebProces")) {
            memory.web_pss_kib += pss;
            ++memory.web_processes;
        }
        ++memory.processes;
    }
    return memory;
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
