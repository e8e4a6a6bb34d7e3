#include "embed_assets/embed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "brotli_util.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using vormel::assets_test::brotli_decompress;
using vormel::assets_test::bytes_of;
namespace embed = vormel::embed_assets;

namespace {

// A built web UI folder of the test's own.
class TempDist {
  public:
    const fs::path& root() const { return dir_.path(); }
    void write(const std::string& relative, std::string_view content) const {
        vormel::testing::write_file(dir_ / relative, content);
    }

  private:
    vormel::testing::TempDir dir_{"vormel-dist"};
};

constexpr std::string_view kIndex =
    "<!doctype html><html><head>"
    "<script type=\"module\" crossorigin src=\"/assets/index-A1.js\"></script>"
    "<link rel=\"stylesheet\" crossorigin href=\"/assets/index-B2.css\"></head>"
    "<body><div id=\"root\"></div></body></html>";

}  // namespace

TEST(EmbedAssets, BuildTable_Dist_HoldsEveryFileCompressedAndSortedByPath) {
    TempDist dist;
    dist.write("index.html", kIndex);
    dist.write("assets/index-A1.js", "abc");
    dist.write("assets/index-B2.css", "body{margin:0}");
    dist.write("assets/font-latin.woff2", std::string(3000, '\x7f'));
    dist.write("deep/er/empty.txt", "");
    dist.write("icon.svg", "<svg/>");

    auto table = embed::build_table(dist.root());
    ASSERT_TRUE(table) << table.error();

    struct Expected {
        std::string path;
        std::string content;
    };
    const std::vector<Expected> expected = {
        {"/assets/font-latin.woff2", std::string(3000, '\x7f')},
        {"/assets/index-A1.js", "abc"},
        {"/assets/index-B2.css", "body{margin:0}"},
        {"/deep/er/empty.txt", ""},
        {"/icon.svg", "<svg/>"},
        {"/index.html", std::string(kIndex)},
    };
    ASSERT_EQ(table->files.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(table->files[i].path, expected[i].path);
        auto plain = brotli_decompress(table->files[i].brotli);
        ASSERT_TRUE(plain) << expected[i].path << " is not a brotli stream";
        EXPECT_EQ(*plain, bytes_of(expected[i].content)) << expected[i].path;
    }
    // The page script is "abc": its SHA-256 is the standard test vector.
    EXPECT_EQ(table->script_hash, "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(EmbedAssets, ScriptHash_EmptyScript_IsPolicySourceOf53Characters) {
    std::string hash = embed::script_hash({});
    EXPECT_EQ(hash, "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(hash.size(), 53u);
}

TEST(EmbedAssets, BuildTable_BrokenDist_FailsWithItsReason) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;
        bool create_root;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"missing directory", {}, false, "run npm run build in ui/"},
        {"no index.html", {{"assets/index-A1.js", "abc"}}, true, "run npm run build in ui/"},
        {"no module script",
         {{"index.html", "<html><script src=\"/a.js\"></script></html>"}},
         true,
         "exactly one module script, it loads 0"},
        {"two module scripts",
         {{"index.html",
           "<script type=\"module\" src=\"/a.js\"></script><script type=\"module\" src=\"/b.js\">"},
          {"a.js", "1"},
          {"b.js", "2"}},
         true,
         "it loads 2"},
        {"script not built", {{"index.html", std::string(kIndex)}}, true, "/assets/index-A1.js"},
    };
    for (const Case& c : cases) {
        TempDist dist;
        fs::path root = c.create_root ? dist.root() : dist.root() / "absent";
        for (const auto& [path, content] : c.files)
            dist.write(path, content);
        auto table = embed::build_table(root);
        ASSERT_FALSE(table) << c.name;
        EXPECT_NE(table.error().find(c.reason), std::string::npos)
            << c.name << ": " << table.error();
    }
}

TEST(EmbedAssets, PageScriptPath_IndexHtml_NamesTheModuleScript) {
    struct Case {
        std::string_view html;
        std::string path;
    };
    const std::vector<Case> cases = {
        {kIndex, "/assets/index-A1.js"},
        {"<script type='module' src='/x.js'></script>", "/x.js"},
        {"<script src=\"/legacy.js\"></script><script crossorigin type=\"module\" "
         "src=\"./assets/m.js\">",
         "/assets/m.js"},
        {"<script type=\"module\" src=\"assets/m.js\">", "/assets/m.js"},
        {"<script data-type=\"module\" src=\"/no.js\"></script><script type=\"module\" "
         "src=\"/yes.js\">",
         "/yes.js"},
    };
    for (const Case& c : cases) {
        auto path = embed::page_script_path(c.html);
        ASSERT_TRUE(path) << c.html << ": " << path.error();
        EXPECT_EQ(*path, c.path) << c.html;
    }
}

TEST(EmbedAssets, RenderSource_UnusualPath_IsAValidStringLiteral) {
    embed::Table table;
    table.files.push_back({"/a\"b\\c?d\n.txt", {0x0b, 0x00, 0x80}});
    table.script_hash = "'sha256-x'";
    std::string source = embed::render_source(table);
    EXPECT_NE(source.find(R"({"/a\"b\\c\077d\012.txt", kFile0})"), std::string::npos) << source;
    EXPECT_NE(source.find("0x0b, 0x00, 0x80,"), std::string::npos);
    EXPECT_NE(source.find("kTable{kFiles, \"'sha256-x'\"}"), std::string::npos);
}
