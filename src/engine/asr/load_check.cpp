#include "engine/asr/load_check.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/files.h"
#include "common/json_nesting.h"
#include "common/log.h"
#include "engine/asr/text.h"
#include "platform/process/process.h"
#include "platform/sha256/sha256.h"

namespace vormel::engine::asr {
namespace {

constexpr std::string_view kVerdictFileName = "recognizer-load-checks.json";
constexpr std::string_view kSealKeyFileName = "recognizer-load-checks.key";
constexpr std::size_t kVerdictsKept = 16;
constexpr std::size_t kMaxVerdictNesting = 16;

// What identifies an installation: the record's completion time and, for each file, its size,
// modification and change times and inode. A new download, an edit or a replaced file changes it.
std::optional<std::string> installation_key(const RecognizerPlan& plan,
                                            std::string_view installed_at) {
    nlohmann::json key = nlohmann::json::array();
    key.push_back(SherpaOnnxGetVersionStr());
    key.push_back(plan.hotwords ? "hotwords" : "greedy");
    key.push_back(std::string(installed_at));
    std::vector<const std::string*> files = {&plan.encoder, &plan.decoder, &plan.joiner,
                                             &plan.tokens};
    if (plan.hotwords)
        files.push_back(&plan.bpe_vocab);
    for (const std::string* file : files) {
        struct stat st {};
        if (::stat(file->c_str(), &st) != 0)
            return std::nullopt;
        key.push_back(
            {*file, static_cast<std::int64_t>(st.st_size),
             static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
             static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec,
             static_cast<std::uint64_t>(st.st_ino)});
    }
    return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

using SealKey = std::array<unsigned char, 32>;

// Reads exactly a key's bytes from a regular file of that size, never through a link.
std::optional<SealKey> read_seal_key(const std::filesystem::path& file) {
    SealKey key{};
    const auto bytes = files::read_file(file, key.size(), files::Links::kRefuse);
    if (!bytes || bytes->size() != key.size())
        return std::nullopt;
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

// The key that seals our verdicts: a verdict file is read back from disk, and one whose entries
// were edited, or written by anything but this check, must not pass for a verdict. Made once, at
// random, readable by the user only; none when it can be neither read nor made.
std::optional<SealKey> seal_key(const std::filesystem::path& dir) {
    const auto file = dir / kSealKeyFileName;
    if (auto key = read_seal_key(file))
        return key;
    SealKey key{};
    for (std::size_t got = 0; got < key.size();) {
        const ssize_t n = ::getrandom(key.data() + got, key.size() - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    if (!files::create_directories(dir))
        return std::nullopt;
    // Every verdict is sealed with this key: it and its name reach the device before the first
    // verdict is written, or a cut would leave verdicts that no key opens. Whatever had the name
    // is not a key of ours; the rename replaces it (a link itself, never what it points to).
    files::remove_stale_temporaries(file);
    const auto written = files::atomic_write(
        file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
        files::Durability::kDurable, 0600);
    if (!written)
        return std::nullopt;
    return key;
}

std::string seal(const SealKey& key, const std::string& files_key, bool loads) {
    const std::string message = files_key + (loads ? "\nloads" : "\nfails");
    return platform::sha256::hmac_hex(
        std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), message);
}

// The key of a stored entry; empty for an entry of another shape.
std::string key_of(const nlohmann::json& entry) {
    if (!entry.is_object())
        return {};
    const auto key = entry.find("key");
    return key != entry.end() && key->is_string() ? key->get<std::string>() : std::string();
}

nlohmann::json read_verdicts(const std::filesystem::path& file) {
    auto text = read_whole_file(file);
    // Our entries are two levels deep; a deeper file is foreign and would overflow the stack
    // when kept and written back.
    if (!text || json_nests_deeper_than(*text, kMaxVerdictNesting))
        return nlohmann::json::array();
    auto parsed = nlohmann::json::parse(*text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return nlohmann::json::array();
    return parsed;
}

// The stored verdict on `key`, if its seal shows it is the one this check wrote.
std::optional<bool> stored_verdict(const std::filesystem::path& file, const std::string& key,
                                   const SealKey& seal_key) {
    for (const auto& entry : read_verdicts(file)) {
        if (key_of(entry) != key)
            continue;
        const auto loads = entry.find("loads");
        const auto sealed = entry.find("seal");
        if (loads == entry.end() || !loads->is_boolean() || sealed == entry.end() ||
            !sealed->is_string())
            continue;
        const std::string expected = seal(seal_key, key, loads->get<bool>());
        const auto& given = sealed->get_ref<const std::string&>();
        if (platform::sha256::equal_in_constant_time(given, expected))
            return loads->get<bool>();
    }
    return std::nullopt;
}

// The rename makes the new list appear whole; a lost write only costs another check later, so
// the folder is not flushed.
void store_verdict(const std::filesystem::path& file, const std::string& key, bool loads,
                   const SealKey& seal_key) {
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : read_verdicts(file)) {
        if (!key_of(entry).empty() && key_of(entry) != key)
            kept.push_back(std::move(entry));
    }
    kept.push_back({{"key", key}, {"loads", loads}, {"seal", seal(seal_key, key, loads)}});
    while (kept.size() > kVerdictsKept)
        kept.erase(kept.begin());

    if (auto made = files::create_directories(file.parent_path()); !made) {
        log("[engine::asr] cannot record the model load check in {}: {}", file.string(),
            made.error().message());
        return;
    }
    const std::string text = kept.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    // Leftovers of writers cut before their rename.
    files::remove_stale_temporaries(file);
    if (auto written = files::atomic_write(file, text, files::Durability::kConsistent); !written) {
        log("[engine::asr] cannot record the model load check in {}: {}", file.string(),
            written.error().message());
    }
}

// Verdicts are the application's own data: a model folder holds only what its download put there.
bool inside_model_folder(const std::filesystem::path& dir, const RecognizerPlan& plan) {
    for (const std::string* file : {&plan.encoder, &plan.decoder, &plan.joiner, &plan.tokens}) {
        if (files::lies_within(dir, std::filesystem::path(*file).parent_path()))
            return true;
    }
    return false;
}

enum class ChildEnd { Loads, Fails, Unknown, HelperUnusable };

struct ProbeEnd {
    ChildEnd end;
    std::string problem;  // for HelperUnusable
};

// Runs the helper without a shell; stderr is shared so the library's own diagnostics reach the
// log.
ProbeEnd run_probe(const std::filesystem::path& helper, const std::vector<std::string>& arguments,
                   std::chrono::milliseconds time_limit) {
    platform::process::Command command;
    command.program = helper;
    command.arguments = arguments;
    auto child = platform::process::start(command);
    if (!child) {
        std::string problem = fmt::format("cannot start the model load check {}: {}",
                                          helper.string(), child.error());
        log("[engine::asr] {}", problem);
        return {ChildEnd::HelperUnusable, std::move(problem)};
    }
    const platform::process::Exit end = child->wait_for(time_limit);
    using Kind = platform::process::Exit::Kind;
    if (end.kind == Kind::Lost)
        return {ChildEnd::Unknown, {}};
    if (end.kind == Kind::TimedOut) {
        log("[engine::asr] model load check exceeded {} ms; stopped it", time_limit.count());
        return {ChildEnd::Unknown, {}};
    }
    if (end.kind == Kind::Exited && end.code == 0)
        return {ChildEnd::Loads, {}};
    if (end.kind == Kind::Exited) {
        // 64 is the helper's usage error: a helper that does not match, not a verdict on files.
        if (end.code == 64) {
            std::string problem =
                fmt::format("the model load check {} does not match this program", helper.string());
            log("[engine::asr] {}", problem);
            return {ChildEnd::HelperUnusable, std::move(problem)};
        }
        log("[engine::asr] model files failed the load check (exit status {})", end.code);
        return {ChildEnd::Fails, {}};
    }
    const int sig = end.code;
    log("[engine::asr] model files failed the load check (signal {})", sig);
    // A kill from outside (the OOM killer, a user) says nothing about the files.
    return {sig == SIGKILL || sig == SIGTERM || sig == SIGINT ? ChildEnd::Unknown : ChildEnd::Fails,
            {}};
}

}  // namespace

LoadCheck::LoadCheck(std::filesystem::path helper, std::optional<std::filesystem::path> verdict_dir,
                     std::chrono::milliseconds time_limit)
    : helper_(std::move(helper)), verdict_dir_(std::move(verdict_dir)), time_limit_(time_limit) {}

std::filesystem::path LoadCheck::helper_beside_executable() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::path() : self.parent_path()) / kProbeHelperName;
}

std::optional<std::filesystem::path> LoadCheck::verdict_file() const {
    if (!verdict_dir_)
        return std::nullopt;
    return *verdict_dir_ / kVerdictFileName;
}

std::expected<bool, std::string> LoadCheck::files_load(const RecognizerPlan& plan,
                                                       std::string_view installed_at) {
    const auto key = installation_key(plan, installed_at);
    if (key) {
        auto verdicts = verdicts_.lock_ignoring_poison();
        if (auto found = verdicts->find(*key); found != verdicts->end())
            return found->second;
    }
    auto file = verdict_file();
    if (file && inside_model_folder(*verdict_dir_, plan)) {
        log("[engine::asr] not keeping model load checks inside the model folder {}",
            verdict_dir_->string());
        file.reset();
    }
    // Without a key to seal them, verdicts last as long as this object.
    const auto sealing = key && file ? seal_key(*verdict_dir_) : std::nullopt;
    if (!sealing)
        file.reset();
    if (key && file) {
        if (auto stored = stored_verdict(*file, *key, *sealing)) {
            (*verdicts_.lock_ignoring_poison())[*key] = *stored;
            return *stored;
        }
    }
    const ProbeEnd probe = run_probe(helper_, probe_arguments(plan), time_limit_);
    if (probe.end == ChildEnd::HelperUnusable)
        return std::unexpected(probe.problem);
    if (probe.end == ChildEnd::Unknown)
        return false;
    const bool loads = probe.end == ChildEnd::Loads;
    if (key) {
        (*verdicts_.lock_ignoring_poison())[*key] = loads;
        if (file)
            store_verdict(*file, *key, loads, *sealing);
    }
    return loads;
}

std::vector<std::string> probe_arguments(const RecognizerPlan& plan) {
    std::vector<std::string> arguments = {plan.hotwords ? "hotwords" : "greedy", plan.encoder,
                                          plan.decoder, plan.joiner, plan.tokens};
    if (plan.hotwords)
        arguments.push_back(plan.bpe_vocab);
    return arguments;
}

std::optional<RecognizerPlan> plan_from_arguments(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        return std::nullopt;
    RecognizerPlan plan;
    if (arguments[0] == "hotwords" && arguments.size() == 6) {
        plan.hotwords = true;
        plan.bpe_vocab = arguments[5];
    } else if (arguments[0] != "greedy" || arguments.size() != 5) {
        return std::nullopt;
    }
    plan.encoder = arguments[1];
    plan.decoder = arguments[2];
    plan.joiner = arguments[3];
    plan.tokens = arguments[4];
    return plan;
}

}  // namespace vormel::engine::asr
