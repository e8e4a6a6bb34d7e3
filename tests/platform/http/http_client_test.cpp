// The libcurl client against a real HTTPS server on 127.0.0.1 with a test certificate authority.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http.h"
#include "support/https_test_server.h"

namespace vormel::platform::http {
namespace {

using testing::HttpsServer;
using testing::TestPki;

std::unique_ptr<Client> trusted_client() {
    auto client = make_client(ClientOptions{.ca_file = TestPki::shared().ca_file.string()});
    EXPECT_TRUE(client.has_value());
    return std::move(*client);
}

struct Seen {
    std::vector<int> heads;
    std::string body;
};

ResponseHandler recording(Seen& seen) {
    ResponseHandler handler;
    handler.on_head = [&seen](int status) {
        seen.heads.push_back(status);
        return true;
    };
    handler.on_body = [&seen](std::string_view piece) {
        seen.body.append(piece);
        return true;
    };
    return handler;
}

TEST(HttpClient, Get_RedirectsAndRanges_ReportFinalStatusAndBody) {
    HttpsServer server;
    testing::TempDir dir;
    const std::string content = testing::pattern_bytes(300'000, 1);
    testing::write_file(dir.path() / "blob", content);
    server.set_routes({{"/blob", {{"file", (dir.path() / "blob").string()}, {"ranges", true}}},
                       {"/plain", {{"file", (dir.path() / "blob").string()}}},
                       {"/moved", {{"redirect", "/hop"}, {"redirect_status", 301}}},
                       {"/hop", {{"redirect", "/blob"}, {"redirect_status", 307}}}});
    struct Case {
        std::string path;
        std::optional<std::string> range;
        int status;
        std::string body;
    };
    const Case cases[] = {
        {"/blob", std::nullopt, 200, content},
        {"/blob", "bytes=123456-", 206, content.substr(123456)},
        {"/plain", "bytes=10-", 200, content},
        {"/moved", std::nullopt, 200, content},
        {"/missing", std::nullopt, 404, "no such route"},
    };
    auto client = trusted_client();
    for (const Case& c : cases) {
        Seen seen;
        auto outcome = client->get({.url = server.url(c.path), .range = c.range}, recording(seen));
        ASSERT_TRUE(outcome.has_value()) << c.path << ": " << outcome.error();
        EXPECT_EQ(*outcome, Outcome::kComplete) << c.path;
        EXPECT_EQ(seen.heads, std::vector<int>{c.status}) << c.path;
        EXPECT_TRUE(seen.body == c.body) << c.path << " got " << seen.body.size() << " bytes";
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 7u);
    EXPECT_EQ(requests[1]["range"], "bytes=123456-");
    EXPECT_TRUE(requests[0]["range"].is_null());
    EXPECT_EQ(requests[4]["path"], "/hop");
}

TEST(HttpClient, BodyCutMidway_ReportsErrorAfterDeliveringWhatArrived) {
    HttpsServer server;
    testing::TempDir dir;
    testing::write_file(dir.path() / "blob", testing::pattern_bytes(200'000, 2));
    server.set_routes({{"/cut", {{"file", (dir.path() / "blob").string()}, {"cut_at", 70'000}}}});
    auto client = trusted_client();
    Seen seen;
    auto outcome = client->get({.url = server.url("/cut")}, recording(seen));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_FALSE(outcome.error().empty());
    EXPECT_EQ(seen.heads, std::vector<int>{200});
    EXPECT_EQ(seen.body.size(), 70'000u);
}

TEST(HttpClient, Failures_BeforeAnyHead_GiveTheLibraryText) {
    HttpsServer server;
    server.set_routes({{"/x", {{"body", "x"}}}});
    auto untrusting = make_client();
    ASSERT_TRUE(untrusting.has_value());
    auto client = trusted_client();
    struct Case {
        Client* client;
        std::string url;
    };
    const Case cases[] = {
        {untrusting->get(), server.url("/x")},  // certificate from an unknown authority
        {client.get(), "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/x"},
        {client.get(), "file:///etc/hostname"},  // only http and https
        {client.get(), "https://localhost.invalid.:1/x"},
    };
    for (const Case& c : cases) {
        Seen seen;
        auto outcome = c.client->get({.url = c.url}, recording(seen));
        ASSERT_FALSE(outcome.has_value()) << c.url;
        EXPECT_FALSE(outcome.error().empty()) << c.url;
        EXPECT_TRUE(seen.heads.empty()) << c.url;
        EXPECT_TRUE(seen.body.empty()) << c.url;
    }
}

TEST(HttpClient, RefusedHeadAndRefusedPiece_EndTheTransferWithoutError) {
    HttpsServer server;
    testing::TempDir dir;
    testing::write_file(dir.path() / "blob", testing::pattern_bytes(4'000'000, 3));
    server.set_routes({{"/blob", {{"file", (dir.path() / "blob").string()}}}});
    auto client = trusted_client();

    bool body_called = false;
    ResponseHandler drop;
    drop.on_head = [](int) { return false; };
    drop.on_body = [&body_called](std::string_view) { return body_called = true; };
    auto dropped = client->get({.url = server.url("/blob")}, drop);
    ASSERT_TRUE(dropped.has_value()) << dropped.error();
    EXPECT_EQ(*dropped, Outcome::kDropped);
    EXPECT_FALSE(body_called);

    std::size_t received = 0;
    ResponseHandler stop_after_first;
    stop_after_first.on_body = [&received](std::string_view piece) {
        received += piece.size();
        return false;
    };
    auto stopped = client->get({.url = server.url("/blob")}, stop_after_first);
    ASSERT_TRUE(stopped.has_value()) << stopped.error();
    EXPECT_EQ(*stopped, Outcome::kStopped);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, 4'000'000u);

    // The client stays usable after a transfer it broke off.
    Seen seen;
    auto again = client->get({.url = server.url("/blob")}, recording(seen));
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(seen.body.size(), 4'000'000u);
}

TEST(HttpClient, StalledConnection_StopsWhenAskedAlthoughNoByteArrives) {
    HttpsServer server;
    server.set_routes({{"/stall", {{"body", std::string(1000, 's')}, {"stall_after", 10}}},
                       {"/silent", {{"body", "x"}, {"stall_after", 0}}}});
    auto client = trusted_client();
    for (const char* path : {"/stall", "/silent"}) {
        std::atomic<bool> stop{false};
        Seen seen;
        ResponseHandler handler = recording(seen);
        handler.should_stop = [&stop] { return stop.load(); };
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            stop.store(true);
        });
        auto outcome = client->get({.url = server.url(path)}, handler);
        stopper.join();
        ASSERT_TRUE(outcome.has_value()) << path << ": " << outcome.error();
        EXPECT_EQ(*outcome, Outcome::kStopped) << path;
        EXPECT_EQ(seen.heads, std::vector<int>{200}) << path;
    }
}

TEST(HttpClient, RedirectFromHttpsToPlainHttp_IsNotFollowed) {
    HttpsServer server;
    HttpsServer plain(HttpsServer::Transport::kPlain);
    plain.set_routes({{"/blob", {{"body", "served in the clear"}}}});
    auto client = trusted_client();
    for (int status : {301, 302, 303, 307, 308}) {
        server.set_routes(
            {{"/down", {{"redirect", plain.url("/blob")}, {"redirect_status", status}}},
             {"/hop", {{"redirect", "/down"}, {"redirect_status", status}}}});
        for (const char* path : {"/down", "/hop"}) {
            Seen seen;
            auto outcome = client->get({.url = server.url(path)}, recording(seen));
            ASSERT_FALSE(outcome.has_value()) << status << " " << path;
            EXPECT_FALSE(outcome.error().empty());
            EXPECT_TRUE(seen.heads.empty()) << status << " " << path;
            EXPECT_EQ(seen.body, "") << status << " " << path;
        }
    }
    EXPECT_TRUE(plain.requests().empty());
    // The plain server does answer, so nothing but the client's rule kept it away.
    EXPECT_TRUE(testing::plain_get(plain.port(), "/blob").ends_with("served in the clear"));
}

TEST(HttpClient, UrlThatIsNotHttps_IsRefusedBeforeAnythingIsSentAndNamed) {
    HttpsServer plain(HttpsServer::Transport::kPlain);
    plain.set_routes({{"/blob", {{"body", "served in the clear"}}}});
    const std::string port = std::to_string(plain.port());
    auto client = trusted_client();
    for (const std::string& url : {plain.url("/blob"), "HTTP://127.0.0.1:" + port + "/blob",
                                   "ftp://127.0.0.1:" + port + "/blob", "//127.0.0.1:" + port}) {
        Seen seen;
        auto outcome = client->get({.url = url}, recording(seen));
        ASSERT_FALSE(outcome.has_value()) << url;
        EXPECT_EQ(outcome.error(), "only https URLs are fetched, not " + url);
        EXPECT_TRUE(seen.heads.empty()) << url;
    }
    EXPECT_TRUE(plain.requests().empty());
    EXPECT_TRUE(testing::plain_get(plain.port(), "/blob").ends_with("served in the clear"));
}

// User info would go out as credentials, or hide which host is really asked: such a URL is
// refused like a plain one, given or reached by a redirect, and named without its secret.
TEST(HttpClient, UrlWithUserInfoOrARedirectAway_IsRefusedAndNamedWithoutTheUserInfo) {
    HttpsServer server;
    HttpsServer other;
    HttpsServer plain(HttpsServer::Transport::kPlain);
    const std::string port = std::to_string(server.port());
    const std::string at = "127.0.0.1:" + port;
    const std::string secret = "https://user:secret@" + at + "/blob";
    const nlohmann::json blob = {{"body", "the blob"}};
    server.set_routes({{"/blob", blob},
                       {"/files/a@b", blob},
                       {"/to-secret", {{"redirect", secret}}},
                       {"/to-plain", {{"redirect", plain.url("/blob")}, {"redirect_status", 301}}},
                       {"/to-other",
                        {{"redirect", "https://127.0.0.1:" + std::to_string(other.port()) +
                                          "@localhost:" + port + "/blob"}}},
                       {"/loop", {{"redirect", "/loop"}}}});
    other.set_routes({{"/blob", blob}});
    plain.set_routes({{"/blob", blob}});
    struct Case {
        std::string url;
        std::optional<std::string> error;  // none: fetched
        bool refused;
    };
    const std::string user_info = "only URLs without user info are fetched, not ";
    const Case cases[] = {
        {secret, user_info + "https://" + at + "/blob", true},
        {"HTTPS://user@" + at + "/blob", user_info + "HTTPS://" + at + "/blob", true},
        {"https://" + std::to_string(other.port()) + "@localhost:" + port + "/blob",
         user_info + "https://localhost:" + port + "/blob", true},
        {"https://user\\@" + at + "/blob", user_info + "https://" + at + "/blob", true},
        {"http://user:secret@" + at + "/blob",
         "only https URLs are fetched, not http://" + at + "/blob", true},
        {server.url("/to-secret"),
         "the server redirected: " + user_info + "https://" + at + "/blob", true},
        {server.url("/to-other"),
         "the server redirected: " + user_info + "https://localhost:" + port + "/blob", true},
        {server.url("/to-plain"),
         "the server redirected: only https URLs are fetched, not " + plain.url("/blob"), true},
        {server.url("/loop"), "the server redirected more than 10 times", false},
        // An '@' in the path is no user info.
        {server.url("/files/a@b"), std::nullopt, false},
    };
    auto client = trusted_client();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        Seen seen;
        bool refused = false;
        ResponseHandler handler = recording(seen);
        handler.on_refused = [&refused] { refused = true; };
        auto outcome = client->get({.url = c.url}, handler);
        EXPECT_EQ(refused, c.refused);
        if (!c.error) {
            ASSERT_TRUE(outcome.has_value()) << outcome.error();
            EXPECT_EQ(seen.body, "the blob");
            continue;
        }
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), *c.error);
        EXPECT_TRUE(seen.heads.empty());
    }
    for (const auto& request : server.requests()) {
        EXPECT_TRUE(request["authorization"].is_null()) << request.dump();
        EXPECT_NE(request["path"], "/blob") << "asked through a URL with user info";
    }
    EXPECT_TRUE(other.requests().empty());
    EXPECT_TRUE(plain.requests().empty());
}

TEST(HttpClient, Deadline_GrowsWithTheExpectedSizeAndIsBoundedForAnySize) {
    struct Case {
        Limits limits;
        std::uint64_t bytes;
        std::chrono::milliseconds expected;
    };
    const Limits slow{.deadline_base = std::chrono::seconds(60), .deadline_bytes_per_second = 8192};
    const Case cases[] = {
        {slow, 0, std::chrono::seconds(60)},
        {slow, 8192, std::chrono::seconds(61)},
        {slow, 4096, std::chrono::milliseconds(60'500)},
        {slow, 620'000'000, std::chrono::milliseconds(60'000 + 75'683'593)},
        // A size no payload has still gives a deadline, of a month.
        {slow, UINT64_MAX, std::chrono::hours(31 * 24)},
        {{.deadline_base = std::chrono::milliseconds(0)}, 1000, std::chrono::milliseconds(0)},
        {{.deadline_bytes_per_second = 0}, 1000, std::chrono::milliseconds(0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(deadline_for(c.limits, c.bytes), c.expected) << c.bytes;
    // Every request of the program runs under limits unless a caller turns them off.
    const Limits program;
    EXPECT_GT(program.connect.count(), 0);
    EXPECT_GT(program.low_speed_bytes, 0u);
    EXPECT_GT(deadline_for(program, 0).count(), 0);
}

// A server that drips just above the low-speed limit passes it for good; only the deadline ends it.
TEST(HttpClient, DripAboveTheLowSpeedLimit_IsCutAtTheDeadline) {
    HttpsServer server;
    const std::string body(1000, 'd');
    server.set_routes({{"/drip", {{"body", body}, {"drip", {100, 150}}}},     // about 1.5 s
                       {"/slower", {{"body", body}, {"drip", {50, 200}}}}});  // about 4 s
    auto made = make_client({.ca_file = TestPki::shared().ca_file.string(),
                             .limits = {.connect = std::chrono::seconds(5),
                                        .low_speed_bytes = 100,
                                        .low_speed_window = std::chrono::seconds(1),
                                        .deadline_base = std::chrono::milliseconds(300),
                                        .deadline_bytes_per_second = 400}});
    ASSERT_TRUE(made.has_value());
    struct Case {
        std::string path;
        std::uint64_t expected_bytes;
        std::optional<std::string> error;  // none: the whole body arrives
    };
    const Case cases[] = {
        {"/drip", 0, "the server did not send the whole reply within 1 s"},  // 300 ms
        {"/drip", 1000, std::nullopt},                                       // 2.8 s
        // Announced 1000 bytes: the expected million gives no longer than 2.8 s.
        {"/slower", 1'000'000, "the server did not send the whole reply within 3 s"},
    };
    for (const Case& c : cases) {
        Seen seen;
        auto outcome = (*made)->get({.url = server.url(c.path), .expected_bytes = c.expected_bytes},
                                    recording(seen));
        if (c.error) {
            ASSERT_FALSE(outcome.has_value()) << c.path << " " << c.expected_bytes;
            EXPECT_EQ(outcome.error(), *c.error);
            EXPECT_LT(seen.body.size(), body.size());
        } else {
            ASSERT_TRUE(outcome.has_value()) << c.path << ": " << outcome.error();
            EXPECT_TRUE(seen.body == body);
        }
        EXPECT_EQ(seen.heads, std::vector<int>{200});
    }
}

TEST(HttpClient, TimeLimits_EndAStalledConnectionWithAClearError) {
    HttpsServer server;
    server.set_routes({{"/stall", {{"body", std::string(5000, 's')}, {"stall_after", 10}}},
                       {"/hang", {{"hang", true}}}});
    HttpsServer silent(HttpsServer::Transport::kSilent);  // the TLS handshake never ends
    auto made = make_client({.ca_file = TestPki::shared().ca_file.string(),
                             .limits = {.connect = std::chrono::milliseconds(400),
                                        .low_speed_bytes = 100,
                                        .low_speed_window = std::chrono::milliseconds(300),
                                        .deadline_base = std::chrono::seconds(20)}});
    ASSERT_TRUE(made.has_value());
    auto& client = **made;
    struct Case {
        std::string url;
        std::string error;
        std::vector<int> heads;
    };
    const std::string slow = "the server sent fewer than 100 bytes a second for 300 ms";
    const Case cases[] = {
        {server.url("/stall"), slow, {200}},  // head and ten bytes, then nothing
        {server.url("/hang"), slow, {}},      // connected, but no head ever
        {silent.url("/x"), "no connection to the server within 400 ms", {}},
    };
    for (const Case& c : cases) {
        // Without the limits the server's silence lasts; give up long after they should have hit.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Seen seen;
        ResponseHandler handler = recording(seen);
        handler.should_stop = [give_up] { return std::chrono::steady_clock::now() > give_up; };
        auto outcome = client.get({.url = c.url}, handler);
        ASSERT_FALSE(outcome.has_value()) << c.url << ": the transfer was not ended by a limit";
        EXPECT_EQ(outcome.error(), c.error) << c.url;
        EXPECT_EQ(seen.heads, c.heads) << c.url;
    }
    // A transfer that keeps moving is not cut by the same limits.
    server.set_routes({{"/blob", {{"body", std::string(200'000, 'b')}}}});
    Seen seen;
    auto whole = client.get({.url = server.url("/blob")}, recording(seen));
    ASSERT_TRUE(whole.has_value()) << whole.error();
    EXPECT_EQ(seen.body.size(), 200'000u);
}

TEST(HttpClient, ReasonPhrase_StandardCodesAndUnknown) {
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(200), "OK");
    EXPECT_EQ(reason_phrase(599), "");
}

}  // namespace
}  // namespace vormel::platform::http
