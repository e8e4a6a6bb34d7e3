// The page protocol as a real web view sees it, over the web UI's own asset table.
#include <gtest/gtest.h>

#include "assets/assets.h"
#include "desktop.h"
#include "framework/page_protocol.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using nlohmann::json;

// Runs at document start of the real page: fetches every path it is given and reports the
// Content-Type, the length and a byte sum of each answer.
constexpr const char* kFetchEverything = R"(
(async () => {
  const paths = %PATHS%;
  const seen = {};
  for (const path of paths) {
    try {
      const response = await fetch(path);
      const bytes = new Uint8Array(await response.arrayBuffer());
      let sum = 0;
      for (const b of bytes) sum = (sum + b) >>> 0;
      seen[path] = { status: response.status, type: response.headers.get("Content-Type"),
                     length: bytes.length, sum: sum };
    } catch (error) {
      seen[path] = { error: String(error) };
    }
  }
  await window.__VORMEL__.invoke("report", { seen: seen, url: location.href });
})();
)";

struct Expected {
    std::string type;
    std::size_t length = 0;
    std::uint32_t sum = 0;
};

Expected expected_for(const AssetTable& table, const std::string& path) {
    auto served = serve_asset(table, path);
    EXPECT_TRUE(served.has_value()) << path;
    Expected out;
    if (!served)
        return out;
    out.type = served->mime_type;
    out.length = served->body.size();
    for (auto b : served->body)
        out.sum += b;
    return out;
}

TEST(GtkPageProtocol, ServesEveryFileOfTheWebUiWithItsTypeAndUnknownPathsGetTheIndex) {
    const AssetTable& table = vormel::assets::asset_table();
    ASSERT_FALSE(table.files.empty());
    json paths = json::array();
    for (const auto& file : table.files)
        paths.push_back(std::string(file.path));
    const std::vector<std::string> unknown = {"/no/such/page", "/settings", "/assets/missing.js"};
    for (const auto& path : unknown)
        paths.push_back(path);

    std::string script = kFetchEverything;
    script.replace(script.find("%PATHS%"), 7, paths.dump());
    Context context = test_context(table);
    WindowOptions main;
    main.label = "main";
    main.page = "index.html?window=main";
    main.initialization_script = script;
    context.main_window = main;

    std::optional<json> report;
    auto builder = gtk_builder();
    builder.context(context).invoke_handler([&](Invoke&& call) {
        if (call.command != "report")
            return false;  // the web UI's own commands are not served here
        report = call.args;
        call.reply.resolve(nullptr);
        call.app.exit(0);
        return true;
    });
    EXPECT_EQ(run_on_gtk(builder), 0);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(report->at("url"), "app://localhost/index.html?window=main");
    const json& seen = report->at("seen");
    const Expected index = expected_for(table, "/index.html");
    for (const auto& path : paths) {
        SCOPED_TRACE(path.get<std::string>());
        const bool is_unknown =
            std::find(unknown.begin(), unknown.end(), path.get<std::string>()) != unknown.end();
        const Expected want = is_unknown ? index : expected_for(table, path);
        ASSERT_TRUE(seen.contains(path));
        const json& got = seen.at(path.get<std::string>());
        ASSERT_FALSE(got.contains("error")) << got;
        EXPECT_EQ(got.at("status"), 200);
        EXPECT_EQ(got.at("type"), want.type);
        EXPECT_EQ(got.at("length"), want.length);
        EXPECT_EQ(got.at("sum"), want.sum);
    }
}

}  // namespace
