// Runs the running test again, alone, in a new process under strace, and reads back the calls
// that create, flush, rename and remove files. The test body asks `traced_run()` first: in the
// traced process it only does the work; in the first one it traces and checks.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vormel::testing {

inline bool traced_run() {
    return std::getenv("VORMEL_TRACED_RUN") != nullptr;
}

// One system call that succeeded: its name and the paths it named; for fsync, fdatasync and
// syncfs the path of the descriptor.
struct TracedCall {
    std::string name;
    std::vector<std::string> paths;
};

// The calls of the traced rerun, in order; nothing when strace could not run.
inline std::optional<std::vector<TracedCall>> trace_this_test(const std::filesystem::path& log) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = fmt::format(
        // LeakSanitizer cannot run under ptrace; the untraced run still checks for leaks.
        "VORMEL_TRACED_RUN=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
        "strace -f -qq -y -s 4096 -o '{}' "
        "-e trace=openat,mkdir,mkdirat,rename,renameat,renameat2,fsync,fdatasync,syncfs,unlink,"
        "unlinkat "
        "/proc/{}/exe --gtest_filter='{}.{}' >/dev/null 2>&1",
        log.string(), ::getpid(), info->test_suite_name(), info->name());
    if (std::system(command.c_str()) != 0)
        return std::nullopt;
    std::ifstream in(log);
    std::vector<TracedCall> calls;
    // "123 fsync(5</a/b>) = 0", "123 rename(\"/a\", \"/b\") = 0", "123 unlinkat(AT_FDCWD, ...".
    static const std::regex line_form(R"(^\d+\s+(\w+)\((.*)\)\s+=\s+0$)");
    static const std::regex quoted_form(R"re("([^"]*)")re");
    static const std::regex descriptor_form(R"(^\d+<([^>]*)>$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, line_form))
            continue;
        TracedCall call{match[1].str(), {}};
        const std::string arguments = match[2].str();
        std::smatch descriptor;
        if (call.name == "fsync" || call.name == "fdatasync" || call.name == "syncfs") {
            if (std::regex_match(arguments, descriptor, descriptor_form))
                call.paths.push_back(descriptor[1].str());
        } else {
            for (std::sregex_iterator it(arguments.begin(), arguments.end(), quoted_form), end;
                 it != end; ++it) {
                call.paths.push_back((*it)[1].str());
            }
        }
        calls.push_back(std::move(call));
    }
    return calls;
}

// Runs the running test again, alone, in a new process under strace with every call of
// `syscall` failing with `error` ("EIO"); the rerun's own assertions decide. Its exit status
// and what it printed; a status of -1 when strace could not run.
struct FaultRun {
    int status;
    std::string output;
};
inline FaultRun rerun_with_failing(const std::string& syscall, const std::string& error,
                                   const std::filesystem::path& log) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = fmt::format(
        "VORMEL_TRACED_RUN=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
        "strace -f -qq -o /dev/null -e trace={0} -e inject={0}:error={1} "
        "/proc/{2}/exe --gtest_filter='{3}.{4}' >'{5}' 2>&1",
        syscall, error, ::getpid(), info->test_suite_name(), info->name(), log.string());
    const int status = std::system(command.c_str());
    std::ifstream in(log);
    std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {status, std::move(output)};
}

inline bool is_flush_of(const TracedCall& call, const std::string& path) {
    return (call.name == "fsync" || call.name == "fdatasync") && !call.paths.empty() &&
           call.paths.back() == path;
}

// For every rename onto a name ending in `final_suffix`: the renamed file was flushed before,
// and the folder after. Empty when so, else what is missing; also when no such rename happened.
inline std::string check_flush_order(const std::vector<TracedCall>& calls,
                                     const std::string& final_suffix) {
    int renames = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const TracedCall& call = calls[i];
        if (!call.name.starts_with("rename") || call.paths.size() != 2 ||
            !call.paths.back().ends_with(final_suffix)) {
            continue;
        }
        ++renames;
        const std::string& from = call.paths.front();
        const std::string folder = std::filesystem::path(call.paths.back()).parent_path().string();
        bool flushed_before = false;
        for (std::size_t k = 0; k < i; ++k)
            flushed_before = flushed_before || is_flush_of(calls[k], from);
        bool folder_after = false;
        for (std::size_t k = i + 1; k < calls.size(); ++k)
            folder_after = folder_after || is_flush_of(calls[k], folder);
        if (!flushed_before)
            return fmt::format("{} renamed without a flush before", from);
        if (!folder_after)
            return fmt::format("{} not flushed after {} was renamed into it", folder, from);
    }
    return renames > 0 ? "" : fmt::format("no rename onto *{}", final_suffix);
}

// Every folder created whose path holds `part` is flushed into its parent after. Empty when so,
// else what is missing; also when no such folder was created.
inline std::string check_created_folders_flushed(const std::vector<TracedCall>& calls,
                                                 const std::string& part) {
    int created = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].name.starts_with("mkdir") || calls[i].paths.empty() ||
            calls[i].paths.back().find(part) == std::string::npos) {
            continue;
        }
        ++created;
        const std::string parent =
            std::filesystem::path(calls[i].paths.back()).parent_path().string();
        bool flushed = false;
        for (std::size_t k = i + 1; k < calls.size(); ++k)
            flushed = flushed || is_flush_of(calls[k], parent);
        if (!flushed)
            return fmt::format("{} created, {} never flushed after", calls[i].paths.back(), parent);
    }
    return created > 0 ? "" : fmt::format("no folder *{}* created", part);
}

// The removal of a name ending in `suffix` is followed by a flush of its folder.
inline std::string check_removal_flushed(const std::vector<TracedCall>& calls,
                                         const std::string& suffix) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (!calls[i].name.starts_with("unlink") || calls[i].paths.empty() ||
            !calls[i].paths.back().ends_with(suffix)) {
            continue;
        }
        const std::string folder =
            std::filesystem::path(calls[i].paths.back()).parent_path().string();
        for (std::size_t k = i + 1; k < calls.size(); ++k) {
            if (is_flush_of(calls[k], folder))
                return "";
        }
        return fmt::format("{} removed, {} never flushed after", calls[i].paths.back(), folder);
    }
    return fmt::format("no removal of *{}", suffix);
}

}  // namespace vormel::testing
