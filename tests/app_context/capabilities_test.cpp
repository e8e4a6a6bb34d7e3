#include "app_context/capabilities.h"

#include <set>

#include <gtest/gtest.h>

namespace {

using namespace vormel::app_context;

const CapabilityTable& table() {
    static const CapabilityTable built = capability_table();
    return built;
}

bool allowed(std::string_view label, std::string_view key) {
    return check_access(table(), label, key).has_value();
}

TEST(Capabilities, NinetySixKeysEachWithItsWindows) {
    EXPECT_EQ(table().allowed.size(), 96u);
    EXPECT_TRUE(table().denied.empty());
    std::map<std::set<std::string>, int> keys_by_windows;
    for (const auto& [key, grants] : table().allowed) {
        std::set<std::string> windows;
        for (const auto& g : grants) {
            EXPECT_EQ(g.context, ExecutionContext::Local) << key;
            EXPECT_TRUE(g.webviews.empty()) << key;
            windows.insert(g.window);
        }
        ++keys_by_windows[windows];
    }
    const std::set<std::string> all{"main", "settings", "status-hud"};
    const std::set<std::string> pages{"main", "settings"};
    EXPECT_EQ(keys_by_windows[all], 93);   // 89 keys and the four event keys
    EXPECT_EQ(keys_by_windows[pages], 3);  // open_url, reveal_item_in_dir, window close
    EXPECT_EQ(keys_by_windows.size(), 2u);
}

TEST(Capabilities, AccessCheckByWindowLabel) {
    struct Case {
        std::string_view label;
        std::string_view key;
        bool allowed;
    };
    const Case cases[] = {
        {"status-hud", "plugin:window|close", false},
        {"main", "plugin:window|close", true},
        {"settings", "plugin:window|close", true},
        {"status-hud", "plugin:window|start_dragging", true},
        {"settings", "plugin:app|version", true},
        {"status-hud", "plugin:event|listen", true},
        {"status-hud", "plugin:opener|open_url", false},
        {"main", "plugin:opener|open_url", true},
        // Changing a window, the opener's open_path and the plugins the native side uses itself
        // are granted to no window.
        {"main", "plugin:window|set_size", false},
        {"main", "plugin:window|hide", false},
        {"main", "plugin:opener|open_path", false},
        {"main", "plugin:autostart|enable", false},
        {"settings", "plugin:global-shortcut|register", false},
        {"settings", "plugin:updater|check", false},
        {"main", "plugin:app|app_hide", false},
        // Labels match whole and case-sensitively; another label gets nothing.
        {"Main", "plugin:window|close", false},
        {"main ", "plugin:window|close", false},
        {"mai", "plugin:app|version", false},
        {"setup", "plugin:app|version", false},
        {"", "plugin:event|listen", false},
        // Keys match whole.
        {"main", "plugin:window|close ", false},
        {"main", "plugin:window|Close", false},
        {"main", "greet", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(allowed(c.label, c.key), c.allowed) << c.label << " " << c.key;
}

TEST(Capabilities, OpenerDecisionPerWindow) {
    // No pane of another system's settings opens: there is none on this desktop.
    const std::string pane =
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone";
    struct Case {
        std::string_view label;
        std::string url;
        bool opens;
    };
    const Case cases[] = {
        {"main", pane, false},
        {"settings", pane, false},
        {"main", "x-apple.systempreferences:com.apple.preference.security", false},
        {"main", "x-apple.systempreferences:com.apple.preference.universalaccess", false},
        {"main", "https://vormel.example/privacy", true},
        {"settings", "https://vormel.example/releases/0.1.6", true},
        {"settings", "http://localhost/", true},
        {"settings", "mailto:help@vormel.example", true},
        {"main", "tel:+3212345678", true},
        {"main", "file:///etc/passwd", false},
        {"settings", "file:///etc/passwd", false},
        {"settings", "HTTPS://vormel.example/", false},  // the patterns are case-sensitive
        {"main", "javascript:alert(1)", false},
        {"main", " https://vormel.example/", false},  // the whole URL must match
        {"main", "", false},
    };
    for (const auto& c : cases) {
        auto access = check_access(table(), c.label, "plugin:opener|open_url");
        ASSERT_TRUE(access) << c.label;
        EXPECT_EQ(opener_allows(*access, c.url), c.opens) << c.label << " " << c.url;
    }
    EXPECT_FALSE(check_access(table(), "status-hud", "plugin:opener|open_url"));
}

TEST(Capabilities, UrlPolicyIsTheAccessCheckThenTheOpenerDecision) {
    const auto policy = url_policy(capability_table());
    EXPECT_TRUE(policy("main", "https://vormel.example/"));
    EXPECT_TRUE(policy("settings", "https://vormel.example/changelog"));
    EXPECT_FALSE(policy("settings", "x-apple.systempreferences:com.apple.preference.security"));
    EXPECT_FALSE(policy("status-hud", "https://vormel.example/"));
    EXPECT_FALSE(policy("main", "file:///etc/passwd"));
    EXPECT_FALSE(policy("other", "https://vormel.example/"));
}

TEST(Capabilities, AnyNamedApplicationIsRefused) {
    auto access = check_access(table(), "main", "plugin:opener|open_url");
    ASSERT_TRUE(access);
    EXPECT_TRUE(opener_allows(*access, "https://vormel.example/"));
    EXPECT_FALSE(opener_allows(*access, "https://vormel.example/", "firefox"));
    EXPECT_FALSE(opener_allows(*access, "https://vormel.example/", ""));
}

TEST(Capabilities, ScopesOfTheMatchingGrantsAndTheGlobalScope) {
    auto main = check_access(table(), "main", "plugin:opener|open_url");
    ASSERT_TRUE(main);
    // No command scope: the opener's four patterns, each twice.
    ASSERT_EQ(main->allow.size(), 8u);
    EXPECT_EQ(main->allow.front().url, "mailto:*");
    EXPECT_TRUE(main->deny.empty());
    // A key of another plugin gets no opener scope.
    auto version = check_access(table(), "main", "plugin:app|version");
    ASSERT_TRUE(version);
    EXPECT_TRUE(version->allow.empty());

    // A grant's command scope comes before the plugin's global scope.
    CapabilityTable scoped = table();
    scoped.allowed["plugin:opener|open_url"].push_back(
        Grant{"main", {}, ExecutionContext::Local, 7});
    scoped.command_scopes[7] = Scope{{ScopeEntry{"ftp://*"}}, {ScopeEntry{"ftp://evil/*"}}};
    auto with_scope = check_access(scoped, "main", "plugin:opener|open_url");
    ASSERT_TRUE(with_scope);
    ASSERT_EQ(with_scope->allow.size(), 9u);
    EXPECT_EQ(with_scope->allow.front().url, "ftp://*");
    ASSERT_EQ(with_scope->deny.size(), 1u);
    EXPECT_TRUE(opener_allows(*with_scope, "ftp://files.example/a"));
    EXPECT_FALSE(opener_allows(*with_scope, "ftp://evil/a"));
    auto settings = check_access(scoped, "settings", "plugin:opener|open_url");
    ASSERT_TRUE(settings);
    EXPECT_FALSE(opener_allows(*settings, "ftp://files.example/a"));
}

TEST(Capabilities, DenyEntryWinsOverAllow) {
    Access access{{ScopeEntry{"https://*"}}, {ScopeEntry{"https://evil.example/*"}}};
    EXPECT_TRUE(opener_allows(access, "https://good.example/"));
    EXPECT_FALSE(opener_allows(access, "https://evil.example/x"));
}

TEST(Glob, StarMatchesAnyRunIncludingSlashes) {
    struct Case {
        std::string_view pattern, text;
        bool matches;
    };
    const Case cases[] = {
        {"https://*", "https://a/b/c", true},
        {"https://*", "https://", true},
        {"https://*", "https:/", false},
        {"a*b*c", "axxbyyc", true},
        {"a*b*c", "axxbyy", false},
        {"a*b", "ab", true},
        {"a*b", "abab", true},
        {"*", "", true},
        {"", "", true},
        {"", "x", false},
        {"main", "main", true},
        {"main", "mainx", false},
        {"ma?n", "main", false},  // only `*` is special
        {"ma?n", "ma?n", true},
        {"**x", "yx", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " ~ " << c.text;
}

}  // namespace
