// Links in a real page: a link that would open a new window goes to the URL opener (and through
// its scopes); a page never navigates away from the application's origin.
#include <gtest/gtest.h>

#include "desktop.h"
#include "framework/opener/opener.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using nlohmann::json;

constexpr const char* kLinksPage = R"(<!doctype html><html><head><title>links</title>
<script type="module" src="/links.js"></script></head><body>
<a id="blank" href="https://example.org/blank" target="_blank">new window</a>
<a id="ctrl" href="mailto:someone@example.org">mail with control</a>
<a id="file" href="file:///etc/passwd" target="_blank">a file</a>
<a id="away" href="https://example.org/away">same window</a>
</body></html>)";

constexpr const char* kLinksScript = R"(
const bridge = window.__VORMEL__;
document.getElementById("blank").click();
document.getElementById("ctrl").dispatchEvent(
  new MouseEvent("click", { bubbles: true, cancelable: true, ctrlKey: true, button: 0 }));
document.getElementById("file").click();
document.getElementById("away").click();
let direct;
try { await bridge.opener.openUrl("https://example.org/direct"); direct = "opened"; }
catch (error) { direct = error; }
let refused;
try { await bridge.opener.openUrl("ftp://example.org/x"); refused = "opened"; }
catch (error) { refused = error; }
setTimeout(() => bridge.invoke("report", { direct, refused, url: location.href }), 300);
)";

TEST(GtkOpener, NewWindowLinksGoToTheOpenerWithinItsScopesAndPagesStayHome) {
    TestAssets assets({{"/index.html", kLinksPage}, {"/links.js", kLinksScript}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    context.main_window = main;

    std::vector<std::string> opened;
    std::optional<json> report;
    auto builder = gtk_builder();
    builder.context(context)
        .plugin(std::make_unique<opener::OpenerPlugin>(
            [](std::string_view label, std::string_view url) {
                return label == "main" &&
                       (url.starts_with("https://") || url.starts_with("mailto:"));
            },
            [&](const std::string& url) -> std::expected<void, std::string> {
                opened.push_back(url);
                return {};
            }))
        .invoke_handler([&](Invoke&& call) {
            if (call.command != "report")
                return false;
            report = call.args;
            call.reply.resolve(nullptr);
            call.app.exit(0);
            return true;
        });
    EXPECT_EQ(run_on_gtk(builder), 0);
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(opened,
              (std::vector<std::string>{"https://example.org/blank", "mailto:someone@example.org",
                                        "https://example.org/direct"}));
    EXPECT_EQ(report->at("direct"), "opened");
    EXPECT_EQ(report->at("refused"), "Not allowed to open url ftp://example.org/x");
    EXPECT_EQ(report->at("url"), "app://localhost/index.html");
}

}  // namespace
