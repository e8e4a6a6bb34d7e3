// fetch_manifest against a real HTTPS server on 127.0.0.1 trusted through a test authority.
#include <gtest/gtest.h>

#include <string>

#include "model_download/manifest.h"
#include "support/https_test_server.h"

namespace vormel::model_download {
namespace {

using testing::HttpsServer;
using testing::TestPki;

constexpr const char* kManifest = R"({"models": [{"id": "m", "version": "1",
  "modelType": "nemo_transducer", "features": {"sampleRate": 16000, "featDim": 128,
  "normalizeType": "per_feature"}, "totalSize": 3, "source": {"provider": "p", "repo": "r",
  "revision": "v"}, "files": [{"role": "tokens", "path": "tokens.txt", "url": "https://x/t",
  "sha256": "00", "size": 3}]}]})";

TEST(FetchManifest, Replies_GiveTheManifestOrTheirKindAndDetail) {
    HttpsServer server;
    server.set_routes({{"/models.json", {{"body", kManifest}}},
                       {"/moved.json", {{"redirect", "/models.json"}}},
                       {"/gone.json", {{"redirect", "/nothing.json"}, {"redirect_status", 301}}},
                       {"/busy.json", {{"body", kManifest}, {"status", 503}}},
                       {"/odd.json", {{"body", kManifest}, {"status", 599}}},
                       {"/html.json", {{"body", "<html>hello</html>"}}},
                       {"/short.json", {{"body", R"({"models": [{"id": "m"}]})"}}}});
    struct Case {
        std::string path;
        std::optional<DownloadError> error;  // none: the manifest parses
    };
    const Case cases[] = {
        {"/models.json", std::nullopt},
        {"/moved.json", std::nullopt},
        {"/nothing.json", DownloadError::network("manifest fetch returned 404 Not Found")},
        {"/gone.json", DownloadError::network("manifest fetch returned 404 Not Found")},
        {"/busy.json", DownloadError::network("manifest fetch returned 503 Service Unavailable")},
        {"/odd.json", DownloadError::network("manifest fetch returned 599")},
        {"/html.json",
         DownloadError::manifest("manifest parse error: expected value at line 1 column 1")},
        {"/short.json", DownloadError::manifest(
                            "manifest parse error: missing field `version` at line 1 column 23")},
    };
    auto client = http_client(TestPki::shared().ca_file.string());
    ASSERT_TRUE(client.has_value());
    for (const Case& c : cases) {
        auto fetched = fetch_manifest(**client, server.url(c.path));
        if (!c.error) {
            ASSERT_TRUE(fetched.has_value()) << c.path << ": " << fetched.error().display();
            ASSERT_EQ(fetched->models.size(), 1u);
            EXPECT_EQ(fetched->models[0].files[0].path, "tokens.txt");
        } else {
            ASSERT_FALSE(fetched.has_value()) << c.path;
            EXPECT_EQ(fetched.error(), *c.error) << c.path << ": " << fetched.error().display();
        }
    }
}

TEST(FetchManifest, NoConnection_IsANetworkFailureWithTheClientText) {
    HttpsServer server;
    server.set_routes({{"/models.json", {{"body", kManifest}}}});
    auto trusting = http_client(TestPki::shared().ca_file.string());
    auto untrusting = http_client();
    ASSERT_TRUE(trusting.has_value());
    ASSERT_TRUE(untrusting.has_value());
    const std::string refused =
        "https://127.0.0.1:" + std::to_string(testing::unused_port()) + "/models.json";
    for (auto [client, url] : {std::pair{trusting->get(), refused},
                               std::pair{untrusting->get(), server.url("/models.json")}}) {
        auto fetched = fetch_manifest(*client, url);
        ASSERT_FALSE(fetched.has_value()) << url;
        EXPECT_EQ(fetched.error().kind(), DownloadError::Kind::kNetwork) << url;
        EXPECT_FALSE(fetched.error().detail().empty());
        EXPECT_EQ(fetched.error().detail().find("manifest fetch returned"), std::string::npos);
    }
}

}  // namespace
}  // namespace vormel::model_download
