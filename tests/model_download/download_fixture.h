// Shared by the download and status tests: an event recorder and a manifest builder.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_download/model_download.h"
#include "platform/http/fake_client.h"
#include "platform/sha256/sha256.h"

namespace vormel::model_download::testing {

using Event = std::pair<std::string, std::string>;  // event name, compact payload

// Records every event with its payload exactly as it would be sent.
class Recorder {
  public:
    Emit emit() {
        return [this](std::string_view event, const nlohmann::ordered_json& payload) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(std::string(event), payload.dump());
        };
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    bool saw(const Event& wanted) const {
        std::lock_guard lock(mutex_);
        for (const Event& e : events_) {
            if (e == wanted)
                return true;
        }
        return false;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

inline Event state(std::string_view phase) {
    return {"model-download://state", nlohmann::ordered_json{{"phase", phase}}.dump()};
}
inline Event state(std::string_view phase, std::string_view message) {
    return {"model-download://state",
            nlohmann::ordered_json{{"phase", phase}, {"message", message}}.dump()};
}
inline Event progress(std::uint64_t bytes, std::uint64_t total, std::string_view role,
                      std::uint64_t index, std::uint64_t count) {
    return {"model-download://progress", nlohmann::ordered_json{{"bytesDownloaded", bytes},
                                                                {"totalBytes", total},
                                                                {"currentFileRole", role},
                                                                {"currentFileIndex", index},
                                                                {"fileCount", count}}
                                             .dump()};
}
inline Event error(std::string_view kind, std::string_view detail) {
    return {"model-download://error",
            nlohmann::ordered_json{{"kind", kind}, {"detail", detail}}.dump()};
}
inline Event error(std::string_view kind, std::string_view role, std::string_view detail) {
    return {"model-download://error",
            nlohmann::ordered_json{{"kind", kind}, {"fileRole", role}, {"detail", detail}}.dump()};
}

// One model file of a test manifest.
struct TestFile {
    std::string role;
    std::string path;
    std::string content;
    std::string url;                         // filled by the test
    std::string sha256 = {};                 // empty: the content's digest
    std::optional<std::uint64_t> size = {};  // empty: the content's length
};

inline nlohmann::json manifest_json(const std::string& id, const std::vector<TestFile>& files,
                                    std::uint64_t total_size) {
    nlohmann::json list = nlohmann::json::array();
    for (const TestFile& f : files) {
        list.push_back(
            {{"role", f.role},
             {"path", f.path},
             {"url", f.url},
             {"sha256", f.sha256.empty() ? platform::sha256::hex_digest(f.content) : f.sha256},
             {"size", f.size.value_or(f.content.size())}});
    }
    return {{"schema_version", 1},
            {"models",
             {{{"id", id},
               {"version", "1.0"},
               {"modelType", "nemo_transducer"},
               {"features",
                {{"sampleRate", 16000}, {"featDim", 128}, {"normalizeType", "per_feature"}}},
               {"totalSize", total_size},
               {"source", {{"provider", "hub"}, {"repo", "org/repo"}, {"revision", "r1"}}},
               {"files", list}}}}};
}

// A clock that moves only when told.
class StepClock {
  public:
    explicit StepClock(std::chrono::milliseconds step = std::chrono::milliseconds(0))
        : step_(step) {}
    std::function<std::chrono::steady_clock::time_point()> fn() {
        return [this] {
            std::lock_guard lock(mutex_);
            now_ += step_;
            return now_;
        };
    }

  private:
    std::mutex mutex_;
    std::chrono::milliseconds step_;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// A scripted client shared with the download (which owns the one it is given).
class SharedFake final : public platform::http::Client {
  public:
    explicit SharedFake(platform::http::FakeClient& fake) : fake_(fake) {}
    std::expected<platform::http::Outcome, std::string> get(
        const platform::http::GetRequest& request,
        const platform::http::ResponseHandler& handler) override {
        return fake_.get(request, handler);
    }

  private:
    platform::http::FakeClient& fake_;
};

}  // namespace vormel::model_download::testing
