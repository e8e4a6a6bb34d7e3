// download_model against a real HTTPS server on 127.0.0.1 that misbehaves on request.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "download_fixture.h"
#include "model_download/store.h"
#include "support/https_test_server.h"
#include "support/syscall_trace.h"

namespace vormel::model_download {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::error;
using testing::Event;
using testing::progress;
using testing::state;
using testing::TestFile;
using vormel::testing::HttpsServer;
using vormel::testing::pattern_bytes;
using vormel::testing::read_file;
using vormel::testing::TempDir;
using vormel::testing::TestPki;
using vormel::testing::write_file;

constexpr const char* kId = "test-model";

// One server, one data directory and one event log; a fresh one per case.
class Rig {
  public:
    // Serves `files` (each from its own route, extra route settings merged in) and a manifest
    // listing them.
    void publish(std::vector<TestFile>& files, std::uint64_t total_size,
                 const nlohmann::json& route_extras = nlohmann::json::object(),
                 const std::string& id = kId) {
        nlohmann::json routes = nlohmann::json::object();
        for (TestFile& f : files) {
            const std::string route = "/files/" + f.role;
            write_file(content_.path() / f.role, f.content);
            nlohmann::json r = {{"file", (content_.path() / f.role).string()}, {"ranges", true}};
            if (route_extras.contains(f.role))
                r.update(route_extras[f.role]);
            routes[route] = r;
            f.url = server_.url(route);
        }
        routes_ = routes;
        republish(files, total_size, id);
    }

    // Serves a manifest of `files` as they are now (their URLs too) beside the routes published.
    void republish(const std::vector<TestFile>& files, std::uint64_t total_size,
                   const std::string& id = kId) {
        routes_["/models.json"] = {{"body", testing::manifest_json(id, files, total_size).dump()}};
        server_.set_routes(routes_);
    }

    DownloadOptions options() {
        DownloadOptions o;
        o.connection.manifest_url = server_.url("/models.json");
        o.connection.ca_file = TestPki::shared().ca_file.string();
        o.connection.limits = limits;
        o.pinned = pinned;
        o.pause = [this](std::chrono::milliseconds wait) {
            pauses.push_back(wait);
            if (on_pause)
                on_pause();
        };
        o.now = clock_.fn();
        return o;
    }

    std::expected<void, std::string> run() {
        return download_model(root(), recorder.emit(), options());
    }

    fs::path root() const { return data_.path() / "models"; }
    fs::path dir() const { return root() / kId; }

    // Paths of the requests the server saw, with their Range header or "-".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) {
            out.push_back(r["path"].get<std::string>() + " " +
                          (r["range"].is_null() ? "-" : r["range"].get<std::string>()));
        }
        return out;
    }

    std::vector<Event> events() const { return recorder.events(); }
    HttpsServer& server() { return server_; }

    testing::Recorder recorder;
    platform::http::Limits limits;  // the program's unless a test makes them short
    download::PinnedDigests pinned;
    std::vector<std::chrono::milliseconds> pauses;
    std::function<void()> on_pause;

  private:
    HttpsServer server_;
    nlohmann::json routes_ = nlohmann::json::object();
    TempDir data_;
    TempDir content_;
    testing::StepClock clock_;
};

std::vector<TestFile> two_files() {
    return {{"encoder", "encoder.onnx", pattern_bytes(300'000, 1), ""},
            {"tokens", "tokens.txt", pattern_bytes(1'000, 2), ""}};
}

TEST(DownloadModel, FreshInstall_EmitsTheCourseAndLeavesFilesAndRecord) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 999'999);
    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    const std::vector<Event> expected = {
        state("connecting"),
        state("downloading"),
        progress(0, 999'999, "encoder", 0, 2),
        state("verifying", "encoder"),
        progress(300'000, 999'999, "encoder", 0, 2),
        state("downloading"),
        state("verifying", "tokens"),
        progress(301'000, 999'999, "tokens", 1, 2),
        state("done"),
    };
    EXPECT_EQ(rig.events(), expected);
    for (const TestFile& f : files) {
        EXPECT_TRUE(read_file(rig.dir() / f.path) == f.content) << f.path;
        EXPECT_FALSE(fs::exists(rig.dir() / (f.path + ".part"))) << f.path;
    }
    auto record = store::read_sentinel(read_file(rig.dir() / ".manifest.json"));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->id, kId);
    EXPECT_EQ(record->revision, "r1");
    ASSERT_EQ(record->files.size(), 2u);
    EXPECT_EQ(record->files[0].sha256, platform::sha256::hex_digest(files[0].content));
    EXPECT_FALSE(record->completed_at.empty());
    EXPECT_EQ(rig.requests(),
              (std::vector<std::string>{"/models.json -", "/files/encoder -", "/files/tokens -"}));
    EXPECT_TRUE(rig.pauses.empty());
}

TEST(DownloadModel, ConnectionCutMidBody_ResumesFromThePartialFile) {
    // With Range support the 206 reply is appended; without it the 200 reply starts again.
    for (bool ranges : {true, false}) {
        Rig rig;
        auto files = two_files();
        rig.publish(
            files, 301'000,
            {{"encoder", {{"cut_at", 123'457}, {"ranges", ranges}}}, {"tokens", {{"cut_at", 10}}}});
        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{})) << ranges;
        EXPECT_EQ(rig.requests(),
                  (std::vector<std::string>{"/models.json -", "/files/encoder -",
                                            "/files/encoder bytes=123457-", "/files/tokens -",
                                            "/files/tokens bytes=10-"}))
            << ranges;
        // Each file has attempts of its own.
        EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{250ms, 250ms})) << ranges;
        for (const TestFile& f : files) {
            EXPECT_EQ(platform::sha256::hex_digest(read_file(rig.dir() / f.path)),
                      platform::sha256::hex_digest(f.content))
                << f.path << " ranges " << ranges;
        }
        EXPECT_EQ(rig.events().back(), state("done"));
    }
}

TEST(DownloadModel, RedirectToPlainHttp_IsNotFollowedForTheManifestOrAFile) {
    for (const bool manifest_moves : {true, false}) {
        Rig rig;
        HttpsServer plain(HttpsServer::Transport::kPlain);
        HttpsServer entry;
        auto files = two_files();
        write_file(rig.root().parent_path() / "clear", files[0].content);
        rig.publish(files, 301'000,
                    manifest_moves
                        ? nlohmann::json::object()
                        : nlohmann::json{{"encoder", {{"redirect", plain.url("/files/encoder")}}}});
        plain.set_routes(
            {{"/models.json", {{"body", testing::manifest_json(kId, files, 301'000).dump()}}},
             {"/files/encoder", {{"file", (rig.root().parent_path() / "clear").string()}}}});
        entry.set_routes({{"/models.json", {{"redirect", plain.url("/models.json")}}}});
        DownloadOptions options = rig.options();
        if (manifest_moves)
            options.connection.manifest_url = entry.url("/models.json");
        const auto done = download_model(rig.root(), rig.recorder.emit(), options);
        EXPECT_FALSE(done.has_value()) << manifest_moves;
        EXPECT_TRUE(plain.requests().empty()) << manifest_moves;
        EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx")) << manifest_moves;
        EXPECT_FALSE(fs::exists(rig.dir() / ".manifest.json")) << manifest_moves;
    }
}

// Asking again cannot make a refused URL acceptable: one request, the URL named without its
// user info, and no empty model folder left behind.
TEST(DownloadModel, UserInfoOrARefusedRedirect_FailsAtOnceNamingTheUrlAndLeavesNoFolder) {
    struct Case {
        std::string name;
        std::string manifest_user;  // put into the manifest's URL
        std::string file_user;      // put into the encoder's URL
        std::string redirect;       // where the encoder's route redirects: "plain", "secret"
        std::string error;          // {host} is 127.0.0.1:port of the rig's server
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"manifest URL with user info",
         "user:secret@",
         "",
         "",
         "network: only URLs without user info are fetched, not https://{host}/models.json",
         {}},
        {"file URL with user info",
         "",
         "user:secret@",
         "",
         "manifest: the file URL https://{host}/files/encoder carries user info",
         {"/models.json -"}},
        {"file redirected to plain http",
         "",
         "",
         "plain",
         "network: the server redirected: only https URLs are fetched, not {plain}",
         {"/models.json -", "/files/encoder -"}},
        {"file redirected to a URL with user info",
         "",
         "",
         "secret",
         "network: the server redirected: only URLs without user info are fetched, not "
         "https://{host}/files/tokens",
         {"/models.json -", "/files/encoder -"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        HttpsServer plain(HttpsServer::Transport::kPlain);
        plain.set_routes({{"/files/encoder", {{"body", "served in the clear"}}}});
        auto files = two_files();
        const std::string host = "127.0.0.1:" + std::to_string(rig.server().port());
        nlohmann::json extras = nlohmann::json::object();
        if (c.redirect == "plain")
            extras["encoder"] = {{"redirect", plain.url("/files/encoder")}};
        if (c.redirect == "secret")
            extras["encoder"] = {{"redirect", "https://user:secret@" + host + "/files/tokens"}};
        rig.publish(files, 301'000, extras);
        if (!c.file_user.empty()) {
            files[0].url = "https://" + c.file_user + host + "/files/encoder";
            rig.republish(files, 301'000);
        }
        DownloadOptions options = rig.options();
        options.connection.manifest_url = "https://" + c.manifest_user + host + "/models.json";
        std::string expected = c.error;
        expected.replace(expected.find('{'), expected.find('}') - expected.find('{') + 1,
                         c.redirect == "plain" ? plain.url("/files/encoder") : host);

        EXPECT_EQ(download_model(rig.root(), rig.recorder.emit(), options),
                  std::unexpected(expected));
        EXPECT_EQ(rig.requests(), c.requests);
        EXPECT_TRUE(rig.pauses.empty());
        const std::string detail = expected.substr(expected.find(": ") + 2);
        const auto events = rig.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 1], state("error", detail));
        EXPECT_FALSE(fs::exists(rig.dir()));
        for (const auto& request : rig.server().requests())
            EXPECT_TRUE(request["authorization"].is_null()) << request.dump();
        EXPECT_TRUE(plain.requests().empty());
    }
}

TEST(DownloadModel, ServerAnswering503_FiveRequestsFourPausesThenNetworkFailure) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000, {{"encoder", {{"fail_first", {503, 503, 503, 503, 503, 503}}}}});
    EXPECT_EQ(rig.run(), std::unexpected(std::string("network: unexpected status 503")));
    EXPECT_EQ(rig.requests(), (std::vector<std::string>{"/models.json -", "/files/encoder -",
                                                        "/files/encoder -", "/files/encoder -",
                                                        "/files/encoder -", "/files/encoder -"}));
    EXPECT_EQ(rig.pauses, (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms}));
    // Each retry shows the step connecting again, rather than figures that stand still.
    const Event retrying = state("connecting", "retrying: unexpected status 503");
    const std::vector<Event> expected = {state("connecting"),
                                         state("downloading"),
                                         retrying,
                                         retrying,
                                         retrying,
                                         retrying,
                                         error("network", "unexpected status 503"),
                                         state("error", "unexpected status 503")};
    EXPECT_EQ(rig.events(), expected);
    EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx.part"));
    EXPECT_FALSE(fs::exists(rig.dir() / ".manifest.json"));
}

TEST(DownloadModel, StalledConnection_CancelStopsItAndKeepsThePartialFile) {
    struct Case {
        nlohmann::json route;
        std::size_t partial_length;  // SIZE_MAX: no partial file
    };
    const Case cases[] = {
        {{{"stall_after", 1000}}, 1000},  // body stops after 1000 bytes
        {{{"stall_after", 0}}, 0},        // head, then silence
        {{{"hang", true}}, SIZE_MAX},     // not a byte, not even the head
    };
    for (const Case& c : cases) {
        Rig rig;
        auto files = two_files();
        rig.publish(files, 301'000, {{"encoder", c.route}});
        const fs::path partial = rig.dir() / "encoder.onnx.part";
        // Cancel once the transfer has reached its silence: the file request was seen and every
        // byte the server sends has arrived.
        std::thread canceller([&] {
            for (int i = 0; i < 2000; ++i) {
                const bool asked = rig.requests().size() >= 2;
                std::error_code ignored;
                const bool arrived =
                    c.partial_length == SIZE_MAX ||
                    (fs::exists(partial) && fs::file_size(partial, ignored) == c.partial_length);
                if (asked && arrived)
                    break;
                std::this_thread::sleep_for(10ms);
            }
            std::this_thread::sleep_for(200ms);
            cancel_model_download();
        });
        const auto started = std::chrono::steady_clock::now();
        auto result = rig.run();
        const auto took = std::chrono::steady_clock::now() - started;
        canceller.join();
        EXPECT_EQ(result, std::unexpected(std::string("cancelled: cancelled"))) << c.route;
        // The server stays silent for 30 s: only the cancel can have ended the transfer.
        EXPECT_LT(took, 20s) << c.route;
        const auto events = rig.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], error("cancelled", "cancelled")) << c.route;
        EXPECT_EQ(events.back(), state("cancelled", "cancelled")) << c.route;
        if (c.partial_length == SIZE_MAX) {
            EXPECT_FALSE(fs::exists(partial)) << c.route;
        } else {
            ASSERT_TRUE(fs::exists(partial)) << c.route;
            EXPECT_EQ(fs::file_size(partial), c.partial_length) << c.route;
        }
        EXPECT_TRUE(rig.pauses.empty());
    }
}

// Limits short enough that a test sees each of them end a request within about a second.
platform::http::Limits short_limits() {
    return {.connect = 300ms,
            .low_speed_bytes = 100,
            .low_speed_window = 300ms,
            .deadline_base = 1000ms,
            .deadline_bytes_per_second = 4000};
}

// Waits (at most 20 s) until `server` has seen `count` requests or connections.
void await_requests(const HttpsServer& server, std::size_t count) {
    for (int i = 0; i < 2000 && server.requests().size() < count; ++i)
        std::this_thread::sleep_for(10ms);
}

TEST(DownloadModel, ManifestStalled_CancelEndsItAtOnceAndTheNextDownloadStarts) {
    struct Case {
        std::string name;
        HttpsServer::Transport transport;
        nlohmann::json route;
    };
    const Case cases[] = {
        {"head, then silence",
         HttpsServer::Transport::kTls,
         {{"body", std::string(5000, ' ')}, {"stall_after", 10}}},
        {"not even the head", HttpsServer::Transport::kTls, {{"hang", true}}},
        {"TLS handshake never ends", HttpsServer::Transport::kSilent, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;  // the program's limits: only the cancel can end the request this soon
        auto files = two_files();
        rig.publish(files, 301'000);
        HttpsServer host(c.transport);
        if (!c.route.is_null())
            host.set_routes({{"/models.json", c.route}});
        DownloadOptions options = rig.options();
        options.connection.manifest_url = host.url("/models.json");
        std::thread canceller([&] {
            await_requests(host, 1);
            std::this_thread::sleep_for(200ms);
            cancel_model_download();
        });
        const auto stalled = download_model(rig.root(), rig.recorder.emit(), options);
        canceller.join();
        EXPECT_EQ(stalled, std::unexpected(std::string("cancelled: cancelled")));
        EXPECT_EQ(rig.events(),
                  (std::vector<Event>{state("connecting"), error("cancelled", "cancelled"),
                                      state("cancelled", "cancelled")}));
        // The cancelled download let go: the next one is not refused and installs the model.
        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
        EXPECT_EQ(rig.events().back(), state("done"));
    }
}

TEST(DownloadModel, ManifestHostSilentOrDripping_DownloadAndStatusEndInANetworkError) {
    const std::string slow = "the server sent fewer than 100 bytes a second for 300 ms";
    struct Case {
        std::string name;
        HttpsServer::Transport transport;
        nlohmann::json route;  // the manifest's body is added
        std::string detail;    // how it starts
    };
    const Case cases[] = {
        {"head, then silence", HttpsServer::Transport::kTls, {{"stall_after", 10}}, slow},
        {"not even the head", HttpsServer::Transport::kTls, {{"hang", true}}, slow},
        {"TLS handshake never ends", HttpsServer::Transport::kSilent, nullptr,
         "no connection to the server within 300 ms"},
        // 200 bytes a second passes the low-speed limit; a few hundred bytes take seconds.
        {"drip above the low-speed limit",
         HttpsServer::Transport::kTls,
         {{"drip", {20, 100}}},
         "the server did not send the whole reply within "},
        // Without a Content-Length only the manifest's own deadline, a small reply's, cuts it.
        {"chunked drip above the low-speed limit",
         HttpsServer::Transport::kTls,
         {{"drip", {20, 100}}, {"chunked", true}},
         "the server did not send the whole reply within 1 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.limits = short_limits();
        auto files = two_files();
        rig.publish(files, 301'000);
        HttpsServer host(c.transport);
        if (!c.route.is_null()) {
            nlohmann::json route = c.route;
            route["body"] = testing::manifest_json(kId, files, 301'000).dump();
            host.set_routes({{"/models.json", route}});
        }
        DownloadOptions options = rig.options();
        options.connection.manifest_url = host.url("/models.json");

        const auto done = download_model(rig.root(), rig.recorder.emit(), options);
        ASSERT_FALSE(done.has_value());
        EXPECT_TRUE(done.error().starts_with("network: " + c.detail)) << done.error();
        const std::string detail = done.error().substr(std::string("network: ").size());
        EXPECT_EQ(rig.events(), (std::vector<Event>{state("connecting"), error("network", detail),
                                                    state("error", detail)}));
        EXPECT_FALSE(fs::exists(rig.root()));

        // The setup assistant asks for the status first: it is answered the same way.
        const auto status = model_status(rig.root(), options.connection);
        ASSERT_FALSE(status.has_value());
        EXPECT_TRUE(status.error().starts_with("network: " + c.detail)) << status.error();
    }
}

TEST(DownloadModel, ModelFileStalledOnceOrDripping_IsCutAndResumedWithARange) {
    struct Case {
        std::string name;
        nlohmann::json route;
        std::vector<std::string> first_requests;  // the first three, the third a prefix
    };
    const Case cases[] = {
        {"head and 50 bytes, then silence",
         {{"stall_after", 50}, {"stall_times", 1}},
         {"/models.json -", "/files/encoder -", "/files/encoder bytes=50-"}},
        {"not even the head",
         {{"hang", true}, {"stall_times", 1}},
         {"/models.json -", "/files/encoder -", "/files/encoder -"}},
        // 1000 bytes a second passes the low-speed limit; the 4000 bytes would take 4 s.
        {"drip above the low-speed limit",
         {{"drip", {100, 100}}},
         {"/models.json -", "/files/encoder -", "/files/encoder bytes="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.limits = short_limits();
        std::vector<TestFile> files = {{"encoder", "encoder.onnx", pattern_bytes(4000, 1), ""},
                                       {"tokens", "tokens.txt", pattern_bytes(1000, 2), ""}};
        rig.publish(files, 5000, {{"encoder", c.route}});
        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
        const auto requests = rig.requests();
        ASSERT_GE(requests.size(), 4u);
        EXPECT_EQ(requests[0], c.first_requests[0]);
        EXPECT_EQ(requests[1], c.first_requests[1]);
        EXPECT_TRUE(requests[2].starts_with(c.first_requests[2])) << requests[2];
        EXPECT_EQ(requests.back(), "/files/tokens -");
        EXPECT_TRUE(read_file(rig.dir() / "encoder.onnx") == files[0].content);
        EXPECT_EQ(rig.events().back(), state("done"));
    }
}

TEST(DownloadModel, ModelFileThatNeverArrives_EndsAfterTheRetriesInTheNetworkError) {
    // Each reply sends 50 bytes more and then falls silent; each attempt resumes from there.
    TempDir served;
    const std::string content = pattern_bytes(100'000, 1);
    write_file(served.path() / "encoder", content);
    struct Case {
        std::string name;
        HttpsServer::Transport transport;
        std::vector<std::string> requests;  // of the file host
        std::string detail;
        std::size_t partial_length;  // SIZE_MAX: none
    };
    const Case cases[] = {
        {"50 bytes, then silence, each time",
         HttpsServer::Transport::kTls,
         {"/files/encoder -", "/files/encoder bytes=50-", "/files/encoder bytes=100-",
          "/files/encoder bytes=150-", "/files/encoder bytes=200-"},
         "the server sent fewer than 100 bytes a second for 300 ms",
         250},
        {"TLS handshake never ends",
         HttpsServer::Transport::kSilent,
         {"-", "-", "-", "-", "-"},
         "no connection to the server within 300 ms",
         SIZE_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.limits = short_limits();
        auto files = two_files();
        files[0].content = content;
        rig.publish(files, 101'000);
        HttpsServer host(c.transport);
        host.set_routes({{"/files/encoder",
                          {{"file", (served.path() / "encoder").string()},
                           {"ranges", true},
                           {"stall_after", 50}}}});
        files[0].url = host.url("/files/encoder");
        rig.republish(files, 101'000);

        EXPECT_EQ(rig.run(), std::unexpected("network: " + c.detail));
        std::vector<std::string> seen;
        for (const auto& r : host.requests()) {
            if (!r.contains("path"))
                seen.push_back("-");
            else
                seen.push_back(r["path"].get<std::string>() + " " +
                               (r["range"].is_null() ? "-" : r["range"].get<std::string>()));
        }
        EXPECT_EQ(seen, c.requests);
        EXPECT_EQ(rig.pauses,
                  (std::vector<std::chrono::milliseconds>{250ms, 500ms, 1000ms, 2000ms}));
        const auto events = rig.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], error("network", c.detail));
        EXPECT_EQ(events.back(), state("error", c.detail));
        const fs::path partial = rig.dir() / "encoder.onnx.part";
        if (c.partial_length == SIZE_MAX)
            EXPECT_FALSE(fs::exists(partial));
        else
            EXPECT_EQ(fs::file_size(partial), c.partial_length);
        EXPECT_FALSE(fs::exists(rig.dir() / ".manifest.json"));
    }
}

// The limits let each attempt wait longer than the retry window; the window still ends the file,
// the attempt in course cut and no pause started that would end beyond it.
TEST(DownloadModel, ModelFileWithoutAByteForTheRetryWindow_FailsWithinItWhateverAttemptsAreLeft) {
    TempDir served;
    write_file(served.path() / "encoder", pattern_bytes(100'000, 1));
    const std::string window = "no data from the server for 1 s";
    struct Case {
        std::string name;
        HttpsServer::Transport transport;
        nlohmann::json route;  // the file's, beside its content; null: nothing listens
        std::size_t requests;  // seen by the file's host
        std::vector<std::chrono::milliseconds> pauses;
        std::optional<std::string> detail;  // none: the connection's own error
    };
    const Case cases[] = {
        {"not even the head", HttpsServer::Transport::kTls, {{"hang", true}}, 1, {}, window},
        {"head and 50 bytes, then silence",
         HttpsServer::Transport::kTls,
         {{"stall_after", 50}},
         1,
         {},
         window},
        {"TLS handshake never ends",
         HttpsServer::Transport::kSilent,
         nlohmann::json::object(),
         1,
         {},
         window},
        // Refused at once each time: the pause of a second would end beyond the window.
        {"nothing listens", HttpsServer::Transport::kTls, nullptr, 0, {250ms, 500ms}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.limits = {.connect = 4s,
                      .low_speed_bytes = 100,
                      .low_speed_window = 4s,
                      .deadline_base = 60s,
                      .deadline_bytes_per_second = 4000};
        auto files = two_files();
        rig.publish(files, 101'000);
        HttpsServer host(c.transport);
        nlohmann::json route = c.route.is_null() ? nlohmann::json::object() : c.route;
        route["file"] = (served.path() / "encoder").string();
        host.set_routes({{"/files/encoder", route}});
        files[0].url = c.route.is_null()
                           ? "https://127.0.0.1:" + std::to_string(vormel::testing::unused_port()) +
                                 "/files/encoder"
                           : host.url("/files/encoder");
        files[0].content = pattern_bytes(100'000, 1);
        rig.republish(files, 101'000);
        DownloadOptions options = rig.options();
        options.retry_window = 1s;

        const auto done = download_model(rig.root(), rig.recorder.emit(), options);
        ASSERT_FALSE(done.has_value());
        if (c.detail)
            EXPECT_EQ(done.error(), "network: " + *c.detail);
        else
            EXPECT_TRUE(done.error().starts_with("network: ")) << done.error();
        EXPECT_EQ(host.requests().size(), c.requests);
        EXPECT_EQ(rig.pauses, c.pauses);
    }
}

TEST(DownloadModel, DownloadStalledOnAFile_ModelStatusIsStillAnswered) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000, {{"encoder", {{"hang", true}}}});
    std::expected<void, std::string> stalled;
    std::thread runner([&] { stalled = rig.run(); });
    await_requests(rig.server(), 2);
    const auto status = model_status(rig.root(), rig.options().connection);
    cancel_model_download();
    runner.join();
    ASSERT_TRUE(status.has_value()) << status.error();
    EXPECT_EQ(*status, (ModelStatus{"absent", kId, 0, 301'000}));
    EXPECT_EQ(stalled, std::unexpected(std::string("cancelled: cancelled")));
}

TEST(DownloadModel, PlainHttpFileUrl_IsRefusedByNameBeforeAnythingIsFetched) {
    Rig rig;
    HttpsServer plain(HttpsServer::Transport::kPlain);
    auto files = two_files();
    write_file(rig.root().parent_path() / "clear", files[1].content);
    plain.set_routes({{"/tokens.txt", {{"file", (rig.root().parent_path() / "clear").string()}}}});
    rig.publish(files, 301'000);
    files[1].url = plain.url("/tokens.txt");
    rig.republish(files, 301'000);
    const std::string detail = "the file URL " + plain.url("/tokens.txt") + " is not https";
    EXPECT_EQ(rig.run(), std::unexpected("manifest: " + detail));
    EXPECT_EQ(rig.events(), (std::vector<Event>{state("connecting"), error("manifest", detail),
                                                state("error", detail)}));
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_EQ(rig.requests(), std::vector<std::string>{"/models.json -"});
    EXPECT_FALSE(fs::exists(rig.dir()));
    // The plain server does answer: only the rule kept the download away from it.
    EXPECT_TRUE(
        vormel::testing::plain_get(plain.port(), "/tokens.txt").ends_with(files[1].content));
}

TEST(DownloadModel, CancelWhileHashingOrBeforeTheRecord_StopsThereAndTheNextDownloadFinishes) {
    struct Case {
        std::string name;
        std::vector<std::string> on_disk;  // complete files written beforehand
        Event cancel_on;
        bool encoder_in_place;  // after the cancel
    };
    const Case cases[] = {
        {"the encoder's checksum", {"encoder.onnx.part"}, state("verifying", "encoder"), false},
        {"the record",
         {"encoder.onnx", "tokens.txt"},
         progress(301'000, 301'000, "tokens", 1, 2),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        auto files = two_files();
        rig.publish(files, 301'000);
        for (const std::string& name : c.on_disk)
            write_file(rig.dir() / name,
                       name.starts_with("encoder") ? files[0].content : files[1].content);
        const Emit emit = [&](std::string_view event, const nlohmann::ordered_json& payload) {
            rig.recorder.emit()(event, payload);
            if (Event(std::string(event), payload.dump()) == c.cancel_on)
                cancel_model_download();
        };
        EXPECT_EQ(download_model(rig.root(), emit, rig.options()),
                  std::unexpected(std::string("cancelled: cancelled")));
        EXPECT_EQ(rig.events().back(), state("cancelled", "cancelled"));
        EXPECT_FALSE(fs::exists(rig.dir() / ".manifest.json"));
        EXPECT_EQ(fs::exists(rig.dir() / "encoder.onnx"), c.encoder_in_place);
        EXPECT_NE(fs::exists(rig.dir() / "encoder.onnx.part"), c.encoder_in_place);

        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
        EXPECT_TRUE(read_file(rig.dir() / "encoder.onnx") == files[0].content);
        EXPECT_TRUE(fs::exists(rig.dir() / ".manifest.json"));
    }
}

TEST(DownloadModel, PauseBetweenAttempts_EndsOnceCancelled) {
    std::atomic<bool> cancel{false};
    std::thread pausing([&] { download::pause_unless_cancelled(std::chrono::hours(1), cancel); });
    std::this_thread::sleep_for(50ms);
    cancel.store(true);
    pausing.join();  // an hour otherwise
    // Without a cancel it is a plain pause.
    std::atomic<bool> never{false};
    const auto started = std::chrono::steady_clock::now();
    download::pause_unless_cancelled(30ms, never);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 30ms);
}

TEST(DownloadModel, CancelDuringAPause_StopsWhenThePauseEnds) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000, {{"encoder", {{"fail_first", {503}}}}});
    rig.on_pause = [] { cancel_model_download(); };
    EXPECT_EQ(rig.run(), std::unexpected(std::string("cancelled: cancelled")));
    EXPECT_EQ(rig.pauses, std::vector<std::chrono::milliseconds>{250ms});
    EXPECT_EQ(rig.requests(), (std::vector<std::string>{"/models.json -", "/files/encoder -"}));
    const std::vector<Event> expected = {state("connecting"), state("downloading"),
                                         state("connecting", "retrying: unexpected status 503"),
                                         error("cancelled", "cancelled"),
                                         state("cancelled", "cancelled")};
    EXPECT_EQ(rig.events(), expected);
}

TEST(DownloadModel, CancelWhileIdle_IsClearedByTheNextDownload) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000);
    cancel_model_download();
    EXPECT_TRUE(cancel_flag().load());
    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    EXPECT_EQ(rig.events().back(), state("done"));
}

TEST(DownloadModel, PartialLongerThanTheFile_IsDeletedWithoutARequestThenFetchedAgain) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000);
    write_file(rig.dir() / "encoder.onnx.part", files[0].content + "tail");
    EXPECT_EQ(rig.run(), std::unexpected(std::string("size: size mismatch for encoder")));
    const std::vector<Event> expected = {state("connecting"), state("downloading"),
                                         state("verifying", "encoder"),
                                         error("size", "encoder", "size mismatch for encoder"),
                                         state("error", "size mismatch for encoder")};
    EXPECT_EQ(rig.events(), expected);
    EXPECT_EQ(rig.requests(), std::vector<std::string>{"/models.json -"});
    EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx.part"));

    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    EXPECT_EQ(rig.requests().at(2), "/files/encoder -");
    EXPECT_TRUE(read_file(rig.dir() / "encoder.onnx") == files[0].content);
}

TEST(DownloadModel, LinkInPlaceOfThePartialFile_IsRemovedNotFollowed) {
    // Followed, the link had the download appended to (or create) another file of the user.
    for (bool dangling : {false, true}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        Rig rig;
        auto files = two_files();
        rig.publish(files, 301'000);
        TempDir elsewhere;
        const fs::path victim = elsewhere.path() / "notes.txt";
        if (!dangling)
            write_file(victim, "ten bytes.");
        fs::create_directories(rig.dir());
        fs::create_symlink(victim, rig.dir() / "encoder.onnx.part");

        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
        EXPECT_EQ(rig.requests().at(1), "/files/encoder -");
        EXPECT_TRUE(read_file(rig.dir() / "encoder.onnx") == files[0].content);
        EXPECT_FALSE(fs::is_symlink(rig.dir() / "encoder.onnx"));
        if (dangling)
            EXPECT_FALSE(fs::exists(victim));
        else
            EXPECT_EQ(read_file(victim), "ten bytes.");
    }
}

TEST(DownloadModel, WrongSizeOrDigest_DeletesThePartialFile) {
    struct Case {
        std::string name;
        std::function<void(std::vector<TestFile>&)> spoil;
        std::string result;
        Event error_event;
    };
    const Case cases[] = {
        {"served body shorter than announced",
         [](std::vector<TestFile>& f) { f[0].size = f[0].content.size() + 1; },
         "size: size mismatch for encoder", error("size", "encoder", "size mismatch for encoder")},
        {"served body longer than announced",
         [](std::vector<TestFile>& f) { f[0].size = f[0].content.size() - 1; },
         "size: size mismatch for encoder", error("size", "encoder", "size mismatch for encoder")},
        {"digest of other content",
         [](std::vector<TestFile>& f) { f[1].sha256 = platform::sha256::hex_digest("other"); },
         "sha256: sha256 mismatch for tokens",
         error("sha256", "tokens", "sha256 mismatch for tokens")},
        {"digest cut short",
         [](std::vector<TestFile>& f) {
             f[1].sha256 = platform::sha256::hex_digest(f[1].content).substr(0, 63);
         },
         "sha256: sha256 mismatch for tokens",
         error("sha256", "tokens", "sha256 mismatch for tokens")},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto files = two_files();
        c.spoil(files);
        rig.publish(files, 301'000);
        EXPECT_EQ(rig.run(), std::unexpected(c.result)) << c.name;
        const auto events = rig.events();
        ASSERT_GE(events.size(), 2u);
        EXPECT_EQ(events[events.size() - 2], c.error_event) << c.name;
        EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx.part")) << c.name;
        EXPECT_FALSE(fs::exists(rig.dir() / "tokens.txt.part")) << c.name;
        EXPECT_FALSE(fs::exists(rig.dir() / ".manifest.json")) << c.name;
    }
}

TEST(DownloadModel, UpperCaseDigests_MatchAndBuiltInDigestIsChecked) {
    struct Case {
        std::string name;
        std::string pinned_encoder;  // for kId
        std::string pinned_model = kId;
        bool succeeds;
    };
    auto files = two_files();
    const std::string real = platform::sha256::hex_digest(files[0].content);
    std::string upper = real;
    for (char& ch : upper)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Case cases[] = {
        {"no built-in digest", "", kId, true},
        {"built-in digest equal", real, kId, true},
        {"built-in digest differs", platform::sha256::hex_digest("x"), kId, false},
        {"built-in digest of another model", platform::sha256::hex_digest("x"), "other", true},
    };
    for (const Case& c : cases) {
        Rig rig;
        auto published = files;
        published[0].sha256 = upper;
        rig.publish(published, 301'000);
        rig.pinned = {.model_id = c.pinned_model, .encoder = c.pinned_encoder};
        auto result = rig.run();
        if (c.succeeds) {
            EXPECT_EQ(result, (std::expected<void, std::string>{})) << c.name;
            EXPECT_EQ(
                store::read_sentinel(read_file(rig.dir() / ".manifest.json"))->files[0].sha256,
                upper)
                << c.name;
        } else {
            EXPECT_EQ(result, std::unexpected(std::string("sha256: sha256 mismatch for encoder")));
            // The file was fetched in full before the comparison, then deleted.
            EXPECT_EQ(rig.requests().at(1), "/files/encoder -");
            EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx.part"));
            EXPECT_FALSE(fs::exists(rig.dir() / "encoder.onnx"));
        }
    }
}

TEST(DownloadModel, FilesCompleteButNoRecord_VerifiesByPresenceAndWritesTheRecord) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 5);
    for (const TestFile& f : files)
        write_file(rig.dir() / f.path, f.content);
    // Same size, other content: kept as it is, without hashing.
    write_file(rig.dir() / "tokens.txt", pattern_bytes(1'000, 99));
    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    const std::vector<Event> expected = {
        state("connecting"),
        state("downloading"),
        state("verifying", "encoder"),
        progress(300'000, 5, "encoder", 0, 2),
        state("downloading"),
        state("verifying", "tokens"),
        progress(301'000, 5, "tokens", 1, 2),
        state("done"),
    };
    EXPECT_EQ(rig.events(), expected);
    EXPECT_EQ(rig.requests(), std::vector<std::string>{"/models.json -"});
    EXPECT_TRUE(read_file(rig.dir() / "tokens.txt") == pattern_bytes(1'000, 99));
    EXPECT_TRUE(fs::exists(rig.dir() / ".manifest.json"));
}

TEST(DownloadModel, LinkInPlaceOfAFinalFile_IsNotTakenAsTheFileAndIsReplaced) {
    // Followed, a link to any file of the right size counted as the downloaded file, unhashed.
    Rig rig;
    auto files = two_files();
    rig.publish(files, 5);
    TempDir elsewhere;
    const fs::path victim = elsewhere.path() / "notes.bin";
    const std::string theirs = pattern_bytes(1'000, 99);
    write_file(victim, theirs);
    fs::create_directories(rig.dir());
    write_file(rig.dir() / files[0].path, files[0].content);
    fs::create_symlink(victim, rig.dir() / files[1].path);

    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    EXPECT_EQ(rig.requests(), (std::vector<std::string>{"/models.json -", "/files/tokens -"}));
    EXPECT_FALSE(fs::is_symlink(rig.dir() / files[1].path));
    EXPECT_TRUE(read_file(rig.dir() / files[1].path) == files[1].content);
    EXPECT_TRUE(read_file(victim) == theirs);
}

TEST(DownloadModel, EachFileIsFlushedBeforeItsRenameAndTheRecordAndFolderAfter) {
    // Unflushed, a power cut left files of the right size holding zeros under a record that says
    // installed, and the next download kept them unhashed.
    TempDir scratch;
    if (vormel::testing::traced_run()) {
        Rig rig;
        auto files = two_files();
        rig.publish(files, 5);
        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
        return;
    }
    const auto calls = vormel::testing::trace_this_test(scratch.path() / "trace");
    ASSERT_TRUE(calls.has_value()) << "strace did not run";
    for (const char* name : {"/encoder.onnx", "/tokens.txt", "/.manifest.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(vormel::testing::check_flush_order(*calls, name), "");
    }
    // The record is renamed last: it names only files already in place.
    std::size_t last_file = 0, record = 0;
    for (std::size_t i = 0; i < calls->size(); ++i) {
        const auto& call = (*calls)[i];
        if (!call.name.starts_with("rename") || call.paths.size() != 2)
            continue;
        (call.paths.back().ends_with("/.manifest.json") ? record : last_file) = i;
    }
    EXPECT_GT(record, last_file);
}

TEST(DownloadModel, AlreadyInstalled_OnlyConnectingAndDone) {
    Rig rig;
    std::vector<TestFile> files = {{"encoder", "e.onnx", "e", ""},
                                   {"decoder", "d.onnx", "dd", ""},
                                   {"joiner", "j.onnx", "jjj", ""},
                                   {"tokens", "t.txt", "tttt", ""}};
    rig.publish(files, 10);
    ASSERT_EQ(rig.run(), (std::expected<void, std::string>{}));
    ASSERT_TRUE(store::resolved_model_in(rig.root(), kId).has_value());
    const auto requests_before = rig.requests().size();
    testing::Recorder second;
    ASSERT_TRUE(download_model(rig.root(), second.emit(), rig.options()).has_value());
    EXPECT_EQ(second.events(),
              (std::vector<Event>{state("connecting"), state("done", "Model already present")}));
    EXPECT_EQ(rig.requests().size(), requests_before + 1);  // the manifest only
}

// Offline, with the model put in place meanwhile: a retry finds it on disk, asking nothing of the
// network; a file that no longer matches its installation record is not taken for the model.
TEST(DownloadModel, InstalledDefaultModel_IsFoundBeforeTheNetworkIsAsked) {
    const std::string id(vormel::model_download::kDefaultModelId);
    struct Case {
        const char* what;
        bool damage;
    };
    for (const Case& c : {Case{"installed and whole", false}, Case{"a file cut short", true}}) {
        Rig rig;
        std::vector<TestFile> files = {{"encoder", "e.onnx", "e", ""},
                                       {"decoder", "d.onnx", "dd", ""},
                                       {"joiner", "j.onnx", "jjj", ""},
                                       {"tokens", "t.txt", "tttt", ""}};
        rig.publish(files, 10, nlohmann::json::object(), id);
        ASSERT_EQ(rig.run(), (std::expected<void, std::string>{})) << c.what;
        ASSERT_TRUE(store::resolved_model_in(rig.root(), id).has_value()) << c.what;
        if (c.damage)
            fs::resize_file(rig.root() / id / "j.onnx", 1);
        // The network is gone: the manifest's server answers nothing but errors.
        rig.server().set_routes({{"/models.json", {{"status", 503}}}});
        const auto requests_before = rig.requests().size();
        testing::Recorder retry;
        const auto result = download_model(rig.root(), retry.emit(), rig.options());
        if (!c.damage) {
            EXPECT_TRUE(result.has_value()) << c.what;
            EXPECT_EQ(retry.events(), (std::vector<Event>{state("connecting"),
                                                          state("done", "Model already present")}));
            EXPECT_EQ(rig.requests().size(), requests_before) << c.what;
        } else {
            ASSERT_FALSE(result.has_value()) << c.what;
            EXPECT_TRUE(result.error().starts_with("network: manifest fetch returned 503"))
                << result.error();
            EXPECT_EQ(rig.requests().size(), requests_before + 1) << c.what;
        }
    }
}

TEST(DownloadModel, SecondDownloadWhileOneRuns_IsRefusedWithoutEvents) {
    Rig rig;
    auto files = two_files();
    rig.publish(files, 301'000, {{"encoder", {{"stall_after", 5000}}}});
    std::expected<void, std::string> first;
    std::thread runner([&] { first = rig.run(); });
    while (!rig.recorder.saw(progress(0, 301'000, "encoder", 0, 2))) {
        std::this_thread::sleep_for(10ms);
    }
    testing::Recorder second;
    EXPECT_EQ(download_model(rig.root(), second.emit(), rig.options()),
              std::unexpected(std::string("already-in-progress")));
    EXPECT_TRUE(second.events().empty());
    EXPECT_FALSE(cancel_flag().load());
    // The running download goes on: it receives all the server sends before it stalls.
    const fs::path partial = rig.dir() / "encoder.onnx.part";
    for (int i = 0; i < 2000 && !(fs::exists(partial) && fs::file_size(partial) == 5000); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    cancel_model_download();
    runner.join();
    EXPECT_EQ(first, std::unexpected(std::string("cancelled: cancelled")));
    EXPECT_EQ(fs::file_size(partial), 5000u);
}

TEST(DownloadModel, ClosingEvents_ComeAfterTheDownloadIsReleased) {
    Rig rig;
    rig.server().set_routes({{"/models.json", {{"status", 500}}}});
    std::optional<std::expected<void, std::string>> retried;
    DownloadOptions options = rig.options();
    const Emit emit = [&](std::string_view event, const nlohmann::ordered_json&) {
        if (event == kErrorEvent && !retried) {
            retried = download_model(rig.root(), nullptr, options);
        }
    };
    EXPECT_EQ(download_model(rig.root(), emit, options),
              std::unexpected(std::string("network: manifest fetch returned 500 Internal Server "
                                          "Error")));
    ASSERT_TRUE(retried.has_value());
    EXPECT_NE(*retried, std::unexpected(std::string("already-in-progress")));
}

TEST(DownloadModel, UnsafeIdOrPath_RefusedBeforeAnythingIsWritten) {
    struct Case {
        std::string id;
        std::string path;
        std::string detail;
    };
    const Case cases[] = {
        {"a/b", "e.onnx", R"("a/b" is not a safe model id)"},
        {"..", "e.onnx", R"(".." is not a safe model id)"},
        {".", "e.onnx", R"("." is not a safe model id)"},
        {"", "e.onnx", R"("" is not a safe model id)"},
        {std::string("a\0b", 3), "e.onnx", R"("a\u0000b" is not a safe model id)"},
        {kId, "../e.onnx", R"("../e.onnx" is not a safe file path)"},
        {kId, "sub/../../e.onnx", R"("sub/../../e.onnx" is not a safe file path)"},
        {kId, "sub/..", R"("sub/.." is not a safe file path)"},
        {kId, "/tmp/e.onnx", R"("/tmp/e.onnx" is not a safe file path)"},
        {kId, "sub/e.onnx", R"("sub/e.onnx" is not a safe file path)"},
        {kId, "..", R"(".." is not a safe file path)"},
        {kId, "", R"("" is not a safe file path)"},
    };
    for (const Case& c : cases) {
        Rig rig;
        std::vector<TestFile> files = {{"encoder", c.path, "x", ""}};
        rig.publish(files, 1, nlohmann::json::object(), c.id);
        EXPECT_EQ(rig.run(), std::unexpected("manifest: " + c.detail)) << c.detail;
        EXPECT_EQ(rig.events(),
                  (std::vector<Event>{state("connecting"), error("manifest", c.detail),
                                      state("error", c.detail)}));
        EXPECT_FALSE(fs::exists(rig.root())) << c.detail;
        EXPECT_EQ(rig.requests(), std::vector<std::string>{"/models.json -"});
    }
}

TEST(DownloadModel, DiskFullWhileWriting_IsDiskFullAndKeepsThePartialFile) {
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    Rig rig;
    auto files = two_files();
    files[0].content = pattern_bytes(2'000'000, 7);
    rig.publish(files, 2'001'000);
    fs::create_directories(rig.root());
    ASSERT_EQ(mount("tmpfs", rig.root().c_str(), "tmpfs", 0, "size=512k"), 0)
        << std::strerror(errno);
    auto result = rig.run();
    const fs::path partial = rig.dir() / "encoder.onnx.part";
    const bool kept = fs::exists(partial) && fs::file_size(partial) > 0;
    const auto events = rig.events();
    umount(rig.root().c_str());
    EXPECT_EQ(result,
              std::unexpected(std::string("diskFull: No space left on device (os error 28)")));
    EXPECT_TRUE(kept);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2],
              error("diskFull", "No space left on device (os error 28)"));
    EXPECT_EQ(rig.requests().size(), 2u);  // no further attempts
}

}  // namespace
}  // namespace vormel::model_download
