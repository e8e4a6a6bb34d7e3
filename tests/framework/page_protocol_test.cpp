#include "framework/page_protocol.h"

#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

namespace {

using vormel::framework::AssetTable;
using vormel::framework::EmbeddedAsset;

std::vector<std::uint8_t> compress(const std::string& text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(
        BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, text.size(),
        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
    out.resize(size);
    return out;
}

// Each file's content is its own path, so a response tells which entry was served.
struct Table {
    explicit Table(std::vector<std::string> paths) : paths_(std::move(paths)) {
        for (const auto& path : paths_)
            blobs_.push_back(compress("content of " + path));
        for (std::size_t i = 0; i < paths_.size(); ++i)
            files_.push_back({paths_[i], blobs_[i]});
    }
    AssetTable table() const { return {files_, "'sha256-x'"}; }
    std::vector<std::string> paths_;
    std::vector<std::vector<std::uint8_t>> blobs_;
    std::vector<EmbeddedAsset> files_;
};

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

TEST(ServeAsset, LookupOrderAndFallback) {
    Table fixture({"/about.html", "/assets/app.js", "/docs/index.html", "/docs.txt", "/index.html",
                   "/page", "/page.html", "/a b.css"});
    struct Case {
        std::string request;
        std::string served;
    };
    const Case cases[] = {
        {"", "/index.html"},
        {"/", "/index.html"},
        {"index.html", "/index.html"},
        {"/index.html?window=status-hud", "/index.html"},
        {"/index.html?settingsTab=permissions#top", "/index.html"},
        {"/?window=status-hud", "/index.html"},
        {"/assets/app.js", "/assets/app.js"},
        {"/assets/app.js?v=2", "/assets/app.js"},
        {"/about", "/about.html"},      // ".html" appended
        {"/docs", "/docs/index.html"},  // "/index.html" appended
        {"/docs/", "/docs/index.html"},
        {"/page", "/page"},                 // the exact path wins over "/page.html"
        {"/missing.js", "/index.html"},     // anything else falls back to the page
        {"/ASSETS/APP.JS", "/index.html"},  // paths are case-sensitive
        {"/a%20b.css", "/a b.css"},         // percent-encoding decoded
        {"/a%2", "/index.html"},            // a broken escape is kept as it stands
    };
    for (const auto& c : cases) {
        auto response = vormel::framework::serve_asset(fixture.table(), c.request);
        ASSERT_TRUE(response.has_value()) << c.request << ": " << response.error();
        EXPECT_EQ(response->path, c.served) << c.request;
        EXPECT_EQ(text(response->body), "content of " + c.served) << c.request;
    }
}

TEST(ServeAsset, MimeTypeFollowsTheServedEntry) {
    Table fixture({"/index.html", "/assets/index.js", "/assets/f.woff2"});
    auto fallback = vormel::framework::serve_asset(fixture.table(), "/nothing.png");
    ASSERT_TRUE(fallback.has_value());
    EXPECT_EQ(fallback->mime_type, "text/html");
    auto script = vormel::framework::serve_asset(fixture.table(), "/assets/index.js");
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->mime_type, "text/javascript");
}

TEST(ServeAsset, DecompressesLargeFilesWhole) {
    std::string big;
    for (int i = 0; i < 200000; ++i)
        big += static_cast<char>('a' + (i * 7919) % 26);
    auto blob = compress(big);
    std::vector<EmbeddedAsset> files{EmbeddedAsset{"/index.html", blob}};
    auto response = vormel::framework::serve_asset({files, ""}, "/");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(text(response->body), big);
}

TEST(ServeAsset, DamagedBrotliAndMissingIndexAreErrors) {
    auto good = compress("<html></html>");
    std::vector<std::uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
    const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0xff, 0x00, 0x13};
    std::vector<std::uint8_t> trailing = good;
    trailing.push_back(0x42);
    const std::vector<const std::vector<std::uint8_t>*> damaged{&truncated, &garbage, &trailing};
    for (const auto* blob : damaged) {
        std::vector<EmbeddedAsset> files{EmbeddedAsset{"/index.html", *blob}};
        auto response = vormel::framework::serve_asset({files, ""}, "/index.html");
        ASSERT_FALSE(response.has_value());
        EXPECT_TRUE(response.error().starts_with("failed to decompress /index.html"))
            << response.error();
    }
    std::vector<EmbeddedAsset> no_index{EmbeddedAsset{"/app.js", good}};
    EXPECT_FALSE(vormel::framework::serve_asset({no_index, ""}, "/other").has_value());
    EXPECT_TRUE(vormel::framework::serve_asset({no_index, ""}, "/app.js").has_value());
}

TEST(MimeType, ByExtensionIgnoringCase) {
    struct Case {
        const char* path;
        const char* mime;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-BZf3jToA.js", "text/javascript"},
        {"/assets/index-DVurTOAA.css", "text/css"},
        {"/vormel-app-icon.svg", "image/svg+xml"},
        {"/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "font/woff2"},
        {"/assets/jetbrains-mono-latin-400-normal-V6pRDFza.woff", "font/woff"},
        {"/icon.PNG", "image/png"},
        {"/data.json", "application/json"},
        {"/README", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
        {"/archive.tar.xyz", "application/octet-stream"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vormel::framework::mime_type_for(c.path), c.mime) << c.path;
}

}  // namespace
