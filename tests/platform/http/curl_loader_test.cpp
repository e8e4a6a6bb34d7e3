// libcurl is opened at the first client, not when the program starts. Its own executable: the
// test must run before anything in the process has made a client.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "platform/http/http.h"
#include "support/https_test_server.h"
#include "support/mapped_library.h"

namespace vormel::platform::http {
namespace {

using vormel::test_support::mapped;

TEST(CurlLoader, TheLibraryLoadsAtTheFirstClientAndCarriesItsRequests) {
    testing::HttpsServer server;
    testing::TempDir dir;
    testing::write_file(dir.path() / "hello", "hello over https");
    server.set_routes({{"/hello", {{"file", (dir.path() / "hello").string()}, {"ranges", true}}}});
    EXPECT_FALSE(mapped("libcurl"));

    auto client =
        make_client(ClientOptions{.ca_file = testing::TestPki::shared().ca_file.string()});
    ASSERT_TRUE(client.has_value()) << client.error();
    EXPECT_TRUE(mapped("libcurl"));
    int status = 0;
    std::string body;
    ResponseHandler handler;
    handler.on_head = [&](int s) {
        status = s;
        return true;
    };
    handler.on_body = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    // Options of each argument type pass through: the URL (a pointer), the header list, the
    // callbacks (function pointers), the numbers (long), and the status read back.
    auto done = (*client)->get({.url = server.url("/hello"), .range = "bytes=6-"}, handler);
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(*done, Outcome::kComplete);
    EXPECT_EQ(status, 206);
    EXPECT_EQ(body, "over https");
}

}  // namespace
}  // namespace vormel::platform::http
