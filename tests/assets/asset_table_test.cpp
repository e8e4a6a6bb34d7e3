// The table built into the executable against the web UI build it came from.
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "brotli_util.h"
#include "embed_assets/embed.h"

namespace fs = std::filesystem;
using vormel::assets_test::brotli_decompress;

namespace {

fs::path dist_dir() {
    const char* dir = std::getenv("VORMEL_DIST_DIR");
    return dir ? fs::path(dir) : fs::path();
}

std::map<std::string, std::string> decompressed_table() {
    std::map<std::string, std::string> files;
    for (const auto& asset : vormel::assets::asset_table().files) {
        auto plain = brotli_decompress(asset.brotli);
        EXPECT_TRUE(plain) << asset.path << " is not a brotli stream";
        if (plain)
            files[std::string(asset.path)] = std::string(plain->begin(), plain->end());
    }
    return files;
}

std::vector<std::string> matches(const std::string& text, const std::string& pattern) {
    std::vector<std::string> found;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        found.push_back((*it)[1].str());
    return found;
}

}  // namespace

TEST(AssetTable, Files_AreTheWebBuildByteForByte_SortedByPath) {
    ASSERT_FALSE(dist_dir().empty()) << "VORMEL_DIST_DIR is not set";
    std::map<std::string, std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(dist_dir())) {
        if (!entry.is_regular_file())
            continue;
        auto bytes = vormel::assets_test::read_bytes(entry.path());
        on_disk["/" + fs::relative(entry.path(), dist_dir()).generic_string()] = {bytes.begin(),
                                                                                  bytes.end()};
    }
    EXPECT_EQ(decompressed_table(), on_disk);

    const auto& files = vormel::assets::asset_table().files;
    EXPECT_TRUE(std::ranges::is_sorted(files, std::ranges::less_equal{},
                                       &vormel::framework::EmbeddedAsset::path) &&
                std::ranges::adjacent_find(files, {}, &vormel::framework::EmbeddedAsset::path) ==
                    files.end())
        << "paths must be sorted and unique";
}

TEST(AssetTable, ScriptHash_IsTheHashOfThePageScript) {
    auto files = decompressed_table();
    auto script = vormel::embed_assets::page_script_path(files.at("/index.html"));
    ASSERT_TRUE(script) << script.error();
    ASSERT_TRUE(files.contains(*script)) << *script;
    const std::string& bytes = files.at(*script);
    std::string_view hash = vormel::assets::asset_table().script_hash;
    EXPECT_EQ(hash, vormel::embed_assets::script_hash(
                        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
    EXPECT_EQ(hash.size(), 53u);
}

TEST(AssetTable, EveryReferenceOfThePageResolvesInTheTable) {
    auto files = decompressed_table();
    const std::string& html = files.at("/index.html");
    auto scripts = matches(html, R"re(<script type="module" crossorigin src="([^"]+)")re");
    auto styles = matches(html, R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re");
    auto icons = matches(html, R"re(<link rel="icon" type="image/svg\+xml" href="([^"]+)")re");
    ASSERT_EQ(scripts.size(), 1u);
    ASSERT_EQ(styles.size(), 1u);
    ASSERT_EQ(icons, std::vector<std::string>{"/vormel-app-icon.svg"});
    EXPECT_TRUE(files.contains(scripts[0])) << scripts[0];
    ASSERT_TRUE(files.contains(styles[0])) << styles[0];
    EXPECT_TRUE(files.contains(icons[0]));

    const std::string& css = files.at(styles[0]);
    auto urls = matches(css, R"re(url\((/[^)]+)\))re");
    EXPECT_FALSE(urls.empty());
    for (const auto& url : urls)
        EXPECT_TRUE(files.contains(url)) << "the stylesheet names " << url;
}

TEST(AssetTable, Fonts_AreTheSubsetsOfBothFamilies) {
    std::set<std::string> inter, mono;
    std::regex inter_name(R"re(/assets/inter-([a-z-]+)-wght-normal-[A-Za-z0-9_-]+\.woff2)re");
    std::regex mono_name(
        R"re(/assets/jetbrains-mono-([a-z-]+)-400-normal-[A-Za-z0-9_-]+\.(woff2?))re");
    for (const auto& asset : vormel::assets::asset_table().files) {
        std::string path(asset.path);
        std::smatch m;
        if (std::regex_match(path, m, inter_name))
            inter.insert(m[1]);
        else if (std::regex_match(path, m, mono_name))
            mono.insert(m[1].str() + "." + m[2].str());
    }
    EXPECT_EQ(inter, (std::set<std::string>{"cyrillic-ext", "cyrillic", "greek-ext", "greek",
                                            "vietnamese", "latin-ext", "latin"}));
    // The smallest faces are inlined into the stylesheet instead (cyrillic-ext, vietnamese woff2).
    EXPECT_EQ(mono, (std::set<std::string>{"cyrillic.woff2", "greek.woff2", "latin-ext.woff2",
                                           "latin.woff2", "cyrillic.woff", "greek.woff",
                                           "vietnamese.woff", "latin-ext.woff", "latin.woff"}));
}
