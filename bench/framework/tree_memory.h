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
#include <iterator>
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

// What a process tree did while it waited: wake-ups (context switches of each thread, as each
// return from a sleep is one), by thread, and CPU time, by process.
struct TreeActivity {
    std::map<std::string, long long> switches;  // "PID/TID" -> count
    std::map<pid_t, double> cpu_s;
};

inline TreeActivity tree_activity(pid_t root) {
    TreeActivity activity;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    for (const pid_t pid : processes_under(process_tree(), root)) {
        const std::string proc = "/proc/" + std::to_string(pid);
        if (DIR* tasks = opendir((proc + "/task").c_str())) {
            while (const dirent* task = readdir(tasks)) {
                if (task->d_name[0] == '.')
                    continue;
                std::ifstream status(proc + "/task/" + task->d_name + "/status");
                long long switches = 0;
                for (std::string line; std::getline(status, line);) {
                    if (line.starts_with("voluntary_ctxt_switches:") ||
                        line.starts_with("nonvoluntary_ctxt_switches:"))
                        switches += std::stoll(line.substr(line.find(':') + 1));
                }
                activity.switches[std::to_string(pid) + "/" + task->d_name] = switches;
            }
            closedir(tasks);
        }
        // Fields 14 and 15 (user and system ticks) follow the command name in parentheses.
        std::ifstream stat(proc + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14)
                ticks += std::stod(field);
        }
        activity.cpu_s[pid] = ticks / tick;
    }
    return activity;
}

// Wake-ups per second and CPU percent of the tree under `root` over the next `ms` (this thread
// sleeps through it; its one wake-up is counted too). Only threads and processes there at both
// ends count: what ended meanwhile took its counts with it.
inline std::pair<double, double> idle_rates(pid_t root, unsigned ms) {
    const auto before = tree_activity(root);
    usleep(ms * 1000u);
    const auto after = tree_activity(root);
    long long switches = 0;
    for (const auto& [task, count] : after.switches) {
        if (const auto found = before.switches.find(task); found != before.switches.end())
            switches += count - found->second;
    }
    double cpu = 0;
    for (const auto& [pid, seconds] : after.cpu_s) {
        if (const auto found = before.cpu_s.find(pid); found != before.cpu_s.end())
            cpu += seconds - found->second;
    }
    const double window = ms / 1000.0;
    return {static_cast<double>(switches) / window, 100.0 * cpu / window};
}

// The idle measuring window from VORMEL_BENCH_IDLE_MS; 0 (none) when unset.
inline unsigned idle_window_ms() {
    const char* text = std::getenv("VORMEL_BENCH_IDLE_MS");
    return text != nullptr ? static_cast<unsigned>(std::atoi(text)) : 0u;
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
