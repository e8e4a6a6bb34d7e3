#include "framework/opener/opener.h"

#include <gtest/gtest.h>

#include "framework/headless/headless.h"

namespace {

using namespace vormel::framework;
using nlohmann::json;

// The application's scopes, as a table would give them: web and mail links for main and
// settings, nothing for the status window.
bool scopes(std::string_view label, std::string_view url) {
    if (label != "main" && label != "settings")
        return false;
    return url.starts_with("https://") || url.starts_with("mailto:");
}

struct Case {
    std::string label;
    json args;
    InvokeResult expected;
    std::vector<std::string> launched;
};

TEST(OpenerPlugin, OpensOnlyWhatTheScopesAllowForTheCallingWindow) {
    const std::string refused_file = "Not allowed to open url file:///etc/passwd";
    const std::vector<Case> cases = {
        {"main",
         {{"url", "https://example.org/a?b=c"}},
         InvokeResult{true, json()},
         {"https://example.org/a?b=c"}},
        {"settings",
         {{"url", "mailto:someone@example.org"}},
         InvokeResult{true, json()},
         {"mailto:someone@example.org"}},
        {"main", {{"url", "file:///etc/passwd"}}, {false, refused_file}, {}},
        {"status-hud",
         {{"url", "https://example.org"}},
         {false, "Not allowed to open url https://example.org"},
         {}},
        // No scope entry names an application: naming one matches none of them.
        {"main",
         {{"url", "https://example.org"}, {"with", "firefox"}},
         {false, "Not allowed to open url https://example.org"},
         {}},
        {"main",
         {{"url", "https://example.org"}, {"with", nullptr}},
         InvokeResult{true, json()},
         {"https://example.org"}},
        {"main",
         json::object(),
         {false,
          "invalid args `url` for command `plugin:opener|open_url`: command "
          "plugin:opener|open_url missing required key url"},
         {}},
        {"main",
         {{"url", 7}},
         InvokeResult{false, json()},
         {}},  // the reader's own message, checked below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label + " " + c.args.dump());
        auto backend = std::make_shared<headless::HeadlessBackend>();
        std::vector<std::string> launched;
        Context context;
        context.access_check = [](std::string_view, std::string_view) { return true; };
        InvokeResult got;
        Builder(backend)
            .context(context)
            .plugin(std::make_unique<opener::OpenerPlugin>(
                scopes,
                [&](const std::string& url) -> std::expected<void, std::string> {
                    launched.push_back(url);
                    return {};
                }))
            .setup([&](App app) -> std::expected<void, std::string> {
                WindowOptions window;
                window.label = c.label;
                auto built = app.create_window(window);
                if (!built)
                    return std::unexpected(built.error());
                return {};
            })
            .run([&](App app, RunEvent& event) {
                if (event.kind != RunEvent::Kind::Ready)
                    return;
                got = backend->invoke(c.label, "plugin:opener|open_url", c.args).get();
                app.exit(0);
            });
        if (c.args.contains("url") && !c.args.at("url").is_string()) {
            EXPECT_FALSE(got.ok);
            EXPECT_TRUE(got.value.get<std::string>().starts_with(
                "invalid args `url` for command `plugin:opener|open_url`: "))
                << got.value;
        } else {
            EXPECT_EQ(got, c.expected);
        }
        EXPECT_EQ(launched, c.launched);
    }
}

TEST(OpenerPlugin, AFailedLaunchAndAnUnknownCommandAreRejected) {
    auto backend = std::make_shared<headless::HeadlessBackend>();
    Context context;
    context.access_check = [](std::string_view, std::string_view) { return true; };
    WindowOptions main;
    main.label = "main";
    context.main_window = main;
    InvokeResult failed;
    InvokeResult unknown;
    Builder(backend)
        .context(context)
        .plugin(std::make_unique<opener::OpenerPlugin>(
            scopes,
            [](const std::string&) -> std::expected<void, std::string> {
                return std::unexpected(std::string("no handler"));
            }))
        .run([&](App app, RunEvent& event) {
            if (event.kind != RunEvent::Kind::Ready)
                return;
            failed =
                backend->invoke("main", "plugin:opener|open_url", {{"url", "https://x.org"}}).get();
            unknown = backend->invoke("main", "plugin:opener|open_path", {{"path", "/etc"}}).get();
            app.exit(0);
        });
    EXPECT_EQ(failed, (InvokeResult{false, "failed to open url https://x.org: no handler"}));
    EXPECT_EQ(unknown, (InvokeResult{false, "Command plugin:opener|open_path not found"}));
}

}  // namespace
