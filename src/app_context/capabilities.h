// Which framework commands the page in each window may call, and which URLs the opener may open.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vormel::app_context {

// Where a page comes from: the application's own pages, or a remote URL.
enum class ExecutionContext { Local, Remote };

// One right to call a framework command.
struct Grant {
    std::string window;                 // window-label glob; here always a plain label
    std::vector<std::string> webviews;  // webview-label globs; always none
    ExecutionContext context = ExecutionContext::Local;
    std::optional<int> scope;  // command scope id
    bool operator==(const Grant&) const = default;
};

// An opener scope entry: a glob over the whole URL.
struct ScopeEntry {
    std::string url;
    bool operator==(const ScopeEntry&) const = default;
};

struct Scope {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
    bool operator==(const Scope&) const = default;
};

struct CapabilityTable {
    // "plugin:{group}|{command}" -> its grants.
    std::map<std::string, std::vector<Grant>, std::less<>> allowed;
    std::map<std::string, std::vector<Grant>, std::less<>> denied;
    std::map<int, Scope> command_scopes;
    // plugin name -> the scope every allowed call of that plugin receives.
    std::map<std::string, Scope, std::less<>> global_scopes;
};

// The table of this application; the same on every call.
CapabilityTable capability_table();

// What an allowed call receives: the command scopes of every matching grant, then the plugin's
// global scope, in one list each.
struct Access {
    std::vector<ScopeEntry> allow;
    std::vector<ScopeEntry> deny;
};

// The access check of one framework command from a local page in window `window_label`;
// nullopt when refused.
std::optional<Access> check_access(const CapabilityTable& table, std::string_view window_label,
                                   std::string_view command_key);

// `*` matches any run of bytes (also "/" and none); every other byte matches itself,
// case-sensitively; the whole text must match.
bool glob_match(std::string_view pattern, std::string_view text);

// The opener's decision for `url`: a matching deny entry refuses; otherwise a matching allow
// entry opens. No entry names an application, so a call that names one (`with`) matches none.
bool opener_allows(const Access& access, std::string_view url,
                   std::optional<std::string_view> with = std::nullopt);

// The opener's whole decision for a page: may the page in `window_label` open `url` (with no
// application named)? The access check of "plugin:opener|open_url", then opener_allows.
std::function<bool(std::string_view window_label, std::string_view url)> url_policy(
    CapabilityTable table);

}  // namespace vormel::app_context
