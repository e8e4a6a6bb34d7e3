// Proof, in a short-lived child process, that a set of model files loads: the library ends the
// process for some damaged files, and a damaged model folder must not end the application.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/guarded.h"
#include "engine/asr/binding.h"

namespace vormel::engine::asr {

// The probe helper's file name; it is installed beside the application.
inline constexpr std::string_view kProbeHelperName = "vormel-asr-probe";

class LoadCheck {
  public:
    // helper: the probe executable. verdict_dir: the application's own data or cache directory,
    // where verdicts outlive the process (never a model directory); without one they last as long
    // as this object. A child that runs longer than time_limit is killed and counts as a failure.
    LoadCheck(std::filesystem::path helper, std::optional<std::filesystem::path> verdict_dir,
              std::chrono::milliseconds time_limit = std::chrono::minutes(3));

    // The probe helper beside the running executable.
    static std::filesystem::path helper_beside_executable();

    // True when the plan's files were proven to load and decode in a child process, now or
    // earlier for the same installed files (installed_at, sizes and modification times); false
    // when they failed or the check gave no verdict. An error, saying why, when the helper
    // itself cannot be started or does not understand its command line: no verdict on the files.
    std::expected<bool, std::string> files_load(const RecognizerPlan& plan,
                                                std::string_view installed_at);

    // The file holding the verdicts, if there is a verdict directory.
    std::optional<std::filesystem::path> verdict_file() const;

  private:
    std::filesystem::path helper_;
    std::optional<std::filesystem::path> verdict_dir_;
    std::chrono::milliseconds time_limit_;
    Guarded<std::map<std::string, bool>> verdicts_;
};

// The probe helper's command line for a plan (argv[0] excluded), and the plan read back from it.
std::vector<std::string> probe_arguments(const RecognizerPlan& plan);
std::optional<RecognizerPlan> plan_from_arguments(const std::vector<std::string>& arguments);

}  // namespace vormel::engine::asr
