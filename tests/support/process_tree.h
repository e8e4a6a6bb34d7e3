// The processes of this machine as /proc shows them: who is whose child, and each one's command
// name (the kernel's, cut to 15 characters).
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vormel::testing {

struct ProcessTree {
    std::multimap<pid_t, pid_t> children;  // parent -> children
    std::map<pid_t, std::string> names;    // each process's command name
};

inline ProcessTree process_tree() {
    ProcessTree tree;
    auto& children = tree.children;
    auto& names = tree.names;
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
    return tree;
}

// `root` and every process below it, root first.
inline std::vector<pid_t> processes_under(const ProcessTree& tree, pid_t root) {
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t pid = pending.back();
        pending.pop_back();
        found.push_back(pid);
        auto [first, last] = tree.children.equal_range(pid);
        for (auto it = first; it != last; ++it)
            pending.push_back(it->second);
    }
    return found;
}

}  // namespace vormel::testing
