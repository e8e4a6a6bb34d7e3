// The launch check and the check and install commands against a loopback HTTPS feed, payloads
// signed with the real minisign program, and a real installed folder.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/commands.h"
#include "engine/engine.h"
#include "engine/support/phase.h"
#include "framework/headless/headless.h"
#include "framework/update_service/update_kit.h"
#include "platform/permissions/fake_permissions.h"
#include "settings/settings_store.h"
#include "support/https_test_server.h"
#include "updater/updater.h"

namespace vormel::updater {
namespace {

namespace fs = std::filesystem;
using framework::App;
using testing::Entry;
using testing::HttpsServer;
using testing::installed_tree;
using testing::MinisignKey;
using testing::snapshot;
using testing::tar_gz;
using testing::TempDir;
using testing::TestPki;
using Kind = testing::Entry::Kind;
using namespace std::chrono_literals;

constexpr const char* kFeedPath = "/update/v1/stable/linux/x86_64/0.1.6";

struct Release {
    explicit Release(std::string bytes) : payload(std::move(bytes)) {}
    Release&& at(std::string v) && {
        version = std::move(v);
        return std::move(*this);
    }
    Release&& without_notes() && {
        notes.reset();
        return std::move(*this);
    }
    Release&& signed_as(std::string s) && {
        signature = std::move(s);
        return std::move(*this);
    }
    Release&& route(nlohmann::json r) && {
        payload_route = std::move(r);
        return std::move(*this);
    }
    Release&& served_from(std::string url) && {
        payload_url = std::move(url);
        return std::move(*this);
    }

    std::string payload;  // served bytes
    std::string version = "0.2.0";
    std::optional<std::string> notes = "Faster start";
    std::optional<std::string> signature;                     // default: our key over the payload
    nlohmann::json payload_route = nlohmann::json::object();  // extra route settings
    std::optional<std::string> payload_url;                   // default: the rig's server
    std::optional<std::uint64_t> size;                        // default: the payload's
};

// One installed folder, one feed and one application with the updater plugin; fresh per case.
class Rig {
  public:
    explicit Rig(std::optional<std::string> endpoint = "", std::string pubkey = "") {
        testing::write_tree(prefix(), installed_tree("0.1.6"));
        if (endpoint && endpoint->empty())
            endpoint = server.url("/update/v1/stable/{{target}}/{{arch}}/{{current_version}}");
        app.manage<UpdateSource>(UpdateSource{endpoint});
        framework::update_service::UpdaterPlugin(
            {.pubkey = pubkey.empty() ? key.public_file_base64() : pubkey,
             .ca_file = TestPki::shared().ca_file.string(),
             .executable = prefix() / "bin/vormel",
             .limits = {.connect = std::chrono::milliseconds(500),
                        .low_speed_bytes = 100,
                        .low_speed_window = std::chrono::milliseconds(300),
                        .deadline_base = std::chrono::seconds(2),
                        .deadline_bytes_per_second = 4000}})
            .init(app);
        app.manage<engine::EngineState>(engine::EngineServices{});
    }

    // The application's installation flag; each rig's application has its own.
    std::atomic<bool>& in_flight() {
        app.manage<InstallState>();
        return app.state<InstallState>()->in_flight;
    }

    fs::path prefix() const { return dir.path() / "vormel"; }

    void feed(const nlohmann::json& route) {
        routes[kFeedPath] = route;
        server.set_routes(routes);
    }

    void publish(const Release& release) {
        testing::write_file(dir.path() / "served.tar.gz", release.payload);
        nlohmann::json route = {{"file", (dir.path() / "served.tar.gz").string()}};
        route.update(release.payload_route);
        routes["/payload.tar.gz"] = route;
        nlohmann::json offer = {
            {"version", release.version},
            {"url", release.payload_url.value_or(server.url("/payload.tar.gz"))},
            {"signature", release.signature.value_or(key.sign(
                              release.payload, "vormel " + release.version + " linux x86_64"))},
            {"size", release.size.value_or(release.payload.size())}};
        if (release.notes)
            offer["notes"] = *release.notes;
        feed({{"body", offer.dump()}});
    }

    void set_phase(engine::EnginePhase phase) {
        vormel::testing::enter_phase(*app.state<engine::EngineState>()->phase, phase);
    }

    TempDir dir;
    MinisignKey key{dir.path() / "key"};
    HttpsServer server;
    nlohmann::json routes = nlohmann::json::object();
    std::shared_ptr<framework::headless::HeadlessBackend> backend =
        std::make_shared<framework::headless::HeadlessBackend>();
    App app = App::create(backend, {.product_name = "Vormel",
                                    .version = "0.1.6",
                                    .bundle_identifier = "com.quenstrallow.vormel",
                                    .window_class = {},
                                    .window_icons = {},
                                    .main_window = std::nullopt,
                                    .access_check = {},
                                    .assets = {}});
};

std::string good_payload() {
    return tar_gz(installed_tree("0.2.0"));
}

nlohmann::json reply(const std::expected<UpdateCheck, std::string>& check) {
    if (!check)
        return "error: " + check.error();
    return nlohmann::json::parse(check->to_json().dump());
}

framework::WindowOptions main_window() {
    framework::WindowOptions options;
    options.label = "main";
    return options;
}

// ---- check_for_updates
// ---------------------------------------------------------------------------

TEST(CheckForUpdates, RepliesTheStatusWithAllFourKeysInOrder) {
    {
        Rig rig(std::nullopt);
        EXPECT_EQ(
            check_for_updates(rig.app)->to_json().dump(),
            R"({"status":"not-configured","currentVersion":"0.1.6","availableVersion":null,"notes":null})");
    }
    {
        Rig rig;
        rig.publish(Release(good_payload()));
        EXPECT_EQ(
            check_for_updates(rig.app)->to_json().dump(),
            R"({"status":"available","currentVersion":"0.1.6","availableVersion":"0.2.0","notes":"Faster start"})");
    }
}

TEST(CheckForUpdates, FeedRepliesMapToTheirStatus) {
    struct Case {
        const char* name;
        std::optional<Release> release;  // nullopt: the feed answers 204
        nlohmann::json expected;
    };
    const nlohmann::json up_to_date = {{"status", "up-to-date"},
                                       {"currentVersion", "0.1.6"},
                                       {"availableVersion", nullptr},
                                       {"notes", nullptr}};
    const std::vector<Case> cases = {
        {"no content", std::nullopt, up_to_date},
        {"same version", Release("p").at("0.1.6"), up_to_date},
        {"older version", Release("p").at("0.1.2"), up_to_date},
        {"no notes",
         Release("p").at("0.1.7").without_notes(),
         {{"status", "available"},
          {"currentVersion", "0.1.6"},
          {"availableVersion", "0.1.7"},
          {"notes", nullptr}}},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.release)
            rig.publish(*c.release);
        else
            rig.feed({{"status", 204}});
        EXPECT_EQ(reply(check_for_updates(rig.app)), c.expected) << c.name;
    }
}

TEST(CheckForUpdates, ErrorsOfTheBuilderAndTheFeedAreReplied) {
    {
        Rig rig;
        rig.feed({{"status", 503}});
        EXPECT_EQ(reply(check_for_updates(rig.app)),
                  "error: update check failed: the update feed answered with status: 503 Service "
                  "Unavailable");
    }
    {
        Rig rig(std::string("update host"));
        EXPECT_EQ(reply(check_for_updates(rig.app)),
                  "error: invalid update endpoint: relative URL without a base");
    }
    {
        Rig rig(std::string("http://127.0.0.1/update"));
        EXPECT_EQ(reply(check_for_updates(rig.app)),
                  "error: configure updater endpoints: an endpoint is not https: "
                  "http://127.0.0.1/update");
    }
    {
        Rig rig("", "not a key");
        EXPECT_EQ(reply(check_for_updates(rig.app)),
                  "error: build updater: the public key is not a minisign key");
    }
}

// ---- install_update
// ------------------------------------------------------------------------------

TEST(InstallUpdate, AGoodUpdateReplacesTheInstalledTreeAndRestarts) {
    Rig rig;
    rig.publish(Release(good_payload()));
    const fs::path expected = rig.dir.path() / "expected";
    testing::write_tree(expected, installed_tree("0.2.0"));

    const auto installed = install_update(rig.app);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(snapshot(rig.prefix()), snapshot(expected));
    EXPECT_EQ(testing::run_program(rig.prefix() / "bin/vormel"), "0.2.0");
    rig.backend->run_pending();
    EXPECT_TRUE(rig.backend->quit_requested());
    EXPECT_TRUE(rig.in_flight());  // the process is about to be replaced
}

TEST(InstallUpdate, AnythingUnsignedOrUnsafeIsRefusedAndTheInstalledTreeStays) {
    const std::string payload = good_payload();
    std::string one_byte = payload;
    one_byte[one_byte.size() / 2] ^= 0x20;
    const auto with = [](std::vector<Entry> extra) {
        auto entries = installed_tree("0.2.0");
        entries.insert(entries.end(), extra.begin(), extra.end());
        return tar_gz(entries);
    };
    struct Case {
        const char* name;
        std::function<Release(Rig&)> release;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"payload changed by one byte",
         [&](Rig& r) { return Release(one_byte).signed_as(r.key.sign(payload)); },
         "update install failed: signature check: the signature does not match the update"},
        {"truncated payload",
         [&](Rig& r) {
             return Release(payload.substr(0, payload.size() - 100)).signed_as(r.key.sign(payload));
         },
         "update install failed: signature check: the signature does not match the update"},
        {"signed by another key",
         [&](Rig& r) {
             MinisignKey other(r.dir.path() / "other");
             return Release(payload).signed_as(other.sign(payload));
         },
         "update install failed: signature check: the signature's key id"},
        {"another key under our key id",
         [&](Rig& r) {
             MinisignKey other(r.dir.path() / "other");
             return Release(payload).signed_as(
                 testing::with_key_id_of(other.sign(payload), r.key.public_line()));
         },
         "update install failed: signature check: the signature does not match the update"},
        {"an older release, properly signed, offered as 9.9.9",
         [&](Rig& r) {
             const std::string old = tar_gz(installed_tree("0.1.5"));
             return Release(old).at("9.9.9").signed_as(
                 r.key.sign(old, "vormel 0.1.5 linux x86_64"));
         },
         "update install failed: signature check: the signed release \"vormel 0.1.5 linux "
         "x86_64\" is not the offered \"vormel 9.9.9 linux x86_64\""},
        {"legacy signature",
         [&](Rig& r) {
             return Release(payload).signed_as(
                 r.key.sign(payload, "vormel 0.2.0 linux x86_64", true));
         },
         "update install failed: signature check: the signature uses the legacy algorithm"},
        {"edited trusted comment",
         [&](Rig& r) {
             std::string sig = r.key.sign(payload, "vormel 0.2.0");
             sig.replace(sig.find("\ntrusted comment: ") + 18, 6, "VORMEL");
             return Release(payload).signed_as(sig);
         },
         "update install failed: signature check: the signature's trusted comment was altered"},
        {"404 download",
         [&](Rig&) {
             return Release(payload).route({{"status", 404}});
         },
         "update install failed: Download request failed with status: 404 Not Found"},
        {"archive with ../",
         [&](Rig&) {
             return Release(with({{"../escaped", Kind::File, "x"}}));
         },
         "update install failed: an entry leaves the tree: ../escaped"},
        {"archive with an absolute path",
         [&](Rig&) {
             return Release(with({{"/tmp/vormel-escaped", Kind::File, "x"}}));
         },
         "update install failed: an entry has an absolute path: /tmp/vormel-escaped"},
        {"archive with a link out of the tree",
         [&](Rig&) {
             return Release(with({{"lib/home", Kind::Link, "../../.."}}));
         },
         "update install failed: a link leaves the tree: lib/home"},
    };
    for (const Case& c : cases) {
        Rig rig;
        const auto before = snapshot(rig.prefix());
        rig.publish(c.release(rig));
        const auto installed = install_update(rig.app);
        ASSERT_FALSE(installed) << c.name;
        EXPECT_TRUE(installed.error().starts_with(c.error)) << c.name << ": " << installed.error();
        EXPECT_EQ(snapshot(rig.prefix()), before) << c.name;
        EXPECT_EQ(testing::run_program(rig.prefix() / "bin/vormel"), "0.1.6") << c.name;
        EXPECT_FALSE(rig.in_flight()) << c.name;
        EXPECT_FALSE(rig.backend->quit_requested()) << c.name;
    }
    EXPECT_FALSE(fs::exists("/tmp/vormel-escaped"));
}

TEST(InstallUpdate, ARedirectToPlainHttpIsNotFollowedForTheFeedOrThePayload) {
    for (const bool feed_moves : {true, false}) {
        Rig rig;
        HttpsServer plain(HttpsServer::Transport::kPlain);
        const std::string payload = good_payload();
        testing::write_file(rig.dir.path() / "clear.tar.gz", payload);
        const nlohmann::json offer = {
            {"version", "0.2.0"},
            {"url", rig.server.url("/payload.tar.gz")},
            {"signature", rig.key.sign(payload, "vormel 0.2.0 linux x86_64")},
            {"size", payload.size()}};
        plain.set_routes(
            {{"/feed", {{"body", offer.dump()}}},
             {"/clear.tar.gz", {{"file", (rig.dir.path() / "clear.tar.gz").string()}}}});
        if (feed_moves) {
            rig.routes["/payload.tar.gz"] = {{"file", (rig.dir.path() / "clear.tar.gz").string()}};
            rig.feed({{"redirect", plain.url("/feed")}});
        } else {
            rig.publish(Release(payload).route({{"redirect", plain.url("/clear.tar.gz")}}));
        }
        const auto before = snapshot(rig.prefix());
        const auto installed = install_update(rig.app);
        ASSERT_FALSE(installed) << feed_moves;
        EXPECT_TRUE(installed.error().starts_with(
            feed_moves ? "update check failed: the update feed cannot be reached: "
                       : "update install failed: download the update: "))
            << installed.error();
        EXPECT_TRUE(plain.requests().empty()) << feed_moves;
        EXPECT_EQ(snapshot(rig.prefix()), before);
        EXPECT_FALSE(rig.in_flight());
    }
}

// Before the limits the first install waited for the host for good, and every later one was
// refused as already in progress.
TEST(InstallUpdate, APayloadHostThatStallsOrDripsFailsTheInstallAndTheNextOneProceeds) {
    const std::string slow = "the server sent fewer than 100 bytes a second for 300 ms";
    struct Case {
        std::string name;
        nlohmann::json route;
        bool silent_host;
        std::string detail;
    };
    const Case cases[] = {
        {"head and 100 bytes, then silence", {{"stall_after", 100}}, false, slow},
        {"not even the head", {{"hang", true}}, false, slow},
        {"TLS handshake never ends", nlohmann::json::object(), true,
         "no connection to the server within 500 ms"},
        // 500 bytes a second passes the low-speed limit; the 3000 bytes would take 6 s.
        {"drip above the low-speed limit",
         {{"drip", {50, 100}}},
         false,
         "the server did not send the whole reply within 3 s"},
        // No Content-Length: the feed's size alone bounds the wait.
        {"chunked drip above the low-speed limit",
         {{"drip", {50, 100}}, {"chunked", true}},
         false,
         "the server did not send the whole reply within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        HttpsServer silent(HttpsServer::Transport::kSilent);
        // Cut off before its signature is looked at, so any bytes will do.
        const std::string bytes(3000, 'p');
        rig.publish(c.silent_host
                        ? Release(bytes).route(c.route).served_from(silent.url("/payload.tar.gz"))
                        : Release(bytes).route(c.route));
        const auto before = snapshot(rig.prefix());
        const auto failed = install_update(rig.app);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), "update install failed: download the update: " + c.detail);
        EXPECT_FALSE(rig.in_flight());
        EXPECT_EQ(snapshot(rig.prefix()), before);

        rig.publish(Release(good_payload()));
        const auto installed = install_update(rig.app);
        ASSERT_TRUE(installed) << installed.error();
        EXPECT_EQ(testing::run_program(rig.prefix() / "bin/vormel"), "0.2.0");
    }
}

TEST(InstallUpdate, NothingNewerIsRefusedEachTimeWithoutClaimingAnInstallRuns) {
    for (const std::string version : {"0.1.6", "0.1.0"}) {
        Rig rig;
        rig.publish(Release(good_payload()).at(version));
        EXPECT_EQ(install_update(rig.app).error(), "No update available");
        EXPECT_EQ(install_update(rig.app).error(), "No update available");
        EXPECT_FALSE(rig.in_flight());
    }
}

TEST(InstallUpdate, RefusalsBeforeTheDownload) {
    {
        Rig rig(std::nullopt);
        EXPECT_EQ(install_update(rig.app).error(), "Update host not configured");
        EXPECT_FALSE(rig.in_flight());
    }
    {
        Rig rig(std::string("update host"));
        EXPECT_EQ(install_update(rig.app).error(),
                  "invalid update endpoint: relative URL without a base");
        EXPECT_FALSE(rig.in_flight());
    }
    {
        Rig rig;
        rig.feed({{"status", 500}});
        EXPECT_EQ(install_update(rig.app).error(),
                  "update check failed: the update feed answered with status: 500 Internal Server "
                  "Error");
        EXPECT_FALSE(rig.in_flight());
    }
}

TEST(InstallUpdate, WhileDictatingItRefusesWithoutTouchingTheFlagAndProceedsAfterwards) {
    Rig rig;
    rig.publish(Release(good_payload()));
    const auto before = snapshot(rig.prefix());
    for (auto phase : {engine::EnginePhase::Recording, engine::EnginePhase::Processing,
                       engine::EnginePhase::Transcribing}) {
        rig.set_phase(phase);
        for (bool flag : {false, true}) {
            rig.in_flight() = flag;
            EXPECT_EQ(install_update(rig.app).error(),
                      "Dictation in progress \u2014 stop dictation before updating");
            EXPECT_EQ(rig.in_flight(), flag);
        }
    }
    EXPECT_EQ(snapshot(rig.prefix()), before);
    EXPECT_TRUE(rig.server.requests().empty());

    rig.in_flight() = false;
    rig.set_phase(engine::EnginePhase::Idle);
    ASSERT_TRUE(install_update(rig.app));
    EXPECT_EQ(testing::run_program(rig.prefix() / "bin/vormel"), "0.2.0");
}

TEST(InstallUpdate, ASecondInstallWhileOneRunsIsRefused) {
    Rig rig;
    // The first install's download stalls after a few bytes until the server gives up on it.
    rig.publish(Release(good_payload()).route({{"stall_after", 10}}));
    const auto before = snapshot(rig.prefix());
    std::expected<void, std::string> first;
    std::thread running([&] { first = install_update(rig.app); });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    const auto downloading = [&] {
        for (const auto& r : rig.server.requests()) {
            if (r["path"] == "/payload.tar.gz")
                return true;
        }
        return false;
    };
    while (!downloading() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(downloading());
    EXPECT_EQ(install_update(rig.app).error(), "An update is already in progress");
    running.join();
    ASSERT_FALSE(first);
    EXPECT_TRUE(first.error().starts_with("update install failed: ")) << first.error();
    EXPECT_FALSE(rig.in_flight());
    EXPECT_EQ(snapshot(rig.prefix()), before);
}

// ---- the two commands as pages call them
// ----------------------------------------------------------

TEST(Commands, CheckAndInstallAnswerThePageThroughTheUpdater) {
    auto backend = std::make_shared<framework::headless::HeadlessBackend>();
    Rig rig;
    rig.publish(Release(good_payload()).at("0.1.7").without_notes());
    App app = App::create(
        backend,
        {.product_name = "Vormel",
         .version = "0.1.6",
         .bundle_identifier = "com.quenstrallow.vormel",
         .window_class = {},
         .window_icons = {},
         .main_window = std::nullopt,
         .access_check = {},
         .assets = {}},
        commands::invoke_handler(
            {.permissions = std::make_shared<platform::permissions::FakePermissions>()}));
    app.manage<UpdateSource>(
        UpdateSource{rig.server.url("/update/v1/stable/{{target}}/{{arch}}/{{current_version}}")});
    framework::update_service::UpdaterPlugin({.pubkey = rig.key.public_line(),
                                              .ca_file = TestPki::shared().ca_file.string(),
                                              .executable = rig.prefix() / "bin/vormel"})
        .init(app);
    ASSERT_TRUE(app.create_window(main_window()));
    const auto call = [&](const std::string& command) {
        auto reply = backend->invoke("main", command);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (reply.wait_for(20ms) != std::future_status::ready &&
               std::chrono::steady_clock::now() < deadline)
            backend->run_pending();
        return reply.wait_for(0s) == std::future_status::ready
                   ? std::optional<framework::InvokeResult>(reply.get())
                   : std::nullopt;
    };
    EXPECT_EQ(
        call("check_for_updates"),
        (framework::InvokeResult{
            true,
            framework::Json::parse(
                R"({"status":"available","currentVersion":"0.1.6","availableVersion":"0.1.7","notes":null})")}));

    // A refused install is answered with its text ...
    rig.feed({{"status", 204}});
    EXPECT_EQ(call("install_update"),
              (framework::InvokeResult{false, framework::Json("No update available")}));
    // ... a successful one is never answered: the application restarts instead.
    rig.publish(Release(good_payload()));
    auto reply = backend->invoke("main", "install_update");
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!backend->quit_requested() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        backend->run_pending();
    }
    EXPECT_TRUE(backend->quit_requested());
    EXPECT_EQ(testing::run_program(rig.prefix() / "bin/vormel"), "0.2.0");
    backend->run_pending();
    EXPECT_EQ(reply.wait_for(200ms), std::future_status::timeout);
}

// ---- the launch check
// ----------------------------------------------------------------------------

void use_settings(Rig& rig, bool auto_check, bool onboarded) {
    const fs::path file = rig.dir.path() / "settings.json";
    testing::write_file(
        file,
        nlohmann::json{
            {"schemaVersion", 1},
            {"general", {{"autoCheckUpdates", auto_check}, {"onboardingCompleted", onboarded}}}}
            .dump());
    rig.app.manage<settings::SettingsState>(settings::SettingsState::load(file));
}

TEST(LaunchCheck, AnUpdateIsLoggedAndAnnouncedToEveryWindow) {
    Rig rig;
    rig.publish(Release(good_payload()));
    ASSERT_TRUE(rig.app.create_window(main_window()));
    use_settings(rig, true, true);
    ::testing::internal::CaptureStderr();
    spawn_launch_check(rig.app);
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<framework::headless::DeliveredEvent> events;
    while (events.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        rig.backend->run_pending();
        events = rig.backend->window("main")->events;
    }
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events, (std::vector<framework::headless::DeliveredEvent>{
                          {"update-available", framework::Json("0.2.0")}}));
    EXPECT_NE(log.find("vormel 0.1.6 starting\n"), std::string::npos) << log;
    EXPECT_NE(log.find("update available: 0.2.0\n"), std::string::npos) << log;
}

TEST(LaunchCheck, WithoutFinishedSetupOrPermissionOnlyTheStartLineIsWritten) {
    for (auto [auto_check, onboarded] : {std::pair{true, false}, {false, true}}) {
        Rig rig;
        rig.publish(Release(good_payload()));
        use_settings(rig, auto_check, onboarded);
        ::testing::internal::CaptureStderr();
        spawn_launch_check(rig.app);
        // A check would have been spawned by now; give it time to reach the server.
        std::this_thread::sleep_for(1s);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vormel 0.1.6 starting\n");
        EXPECT_TRUE(rig.server.requests().empty());
    }
}

TEST(LaunchCheck, FailuresAreLoggedAndIgnored) {
    struct Case {
        std::optional<std::string> endpoint;
        nlohmann::json feed;
        std::string log;
    };
    const std::vector<Case> cases = {
        {std::string("update host"), nullptr,
         "launch update check skipped: invalid update endpoint: relative URL without a base\n"},
        {"",
         {{"status", 500}},
         "launch update check failed (ignored): the update feed answered with status: 500 "
         "Internal Server Error\n"},
        {"", {{"status", 204}}, ""},
        {std::nullopt, nullptr, ""},
    };
    for (const Case& c : cases) {
        Rig rig(c.endpoint);
        if (!c.feed.is_null())
            rig.feed(c.feed);
        ASSERT_TRUE(rig.app.create_window(main_window()));
        ::testing::internal::CaptureStderr();
        launch_update_check(rig.app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.log);
        rig.backend->run_pending();
        EXPECT_TRUE(rig.backend->window("main")->events.empty());
    }
}

}  // namespace
}  // namespace vormel::updater
