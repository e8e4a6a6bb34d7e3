// The URL opener: pages open web, mail and telephone links (and whatever else the application's
// scopes allow) with the desktop's default handler; every other URL is refused.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "framework/builder.h"

namespace vormel::framework::opener {

// May the page in window `window_label` open `url`? The application's scopes decide; the
// opener refuses whatever this refuses.
using UrlPolicy = std::function<bool(std::string_view window_label, std::string_view url)>;

// Hands `url` to the system. Error text when nothing could be started.
using Launcher = std::function<std::expected<void, std::string>(const std::string& url)>;

// Starts the desktop's default handler (`xdg-open URL`, found on PATH) as a child process with an
// argument vector, never through a shell, and does not wait for it. Error: an empty URL, one
// that starts with '-' (it would read as an option), or a handler that cannot be started.
std::expected<void, std::string> open_with_system_handler(const std::string& url);

// The plugin "opener". Its page command "plugin:opener|open_url" takes {url, with?}: the URL is
// opened when the policy allows it for the calling window and no application (`with`) is named;
// otherwise the call is rejected with "Not allowed to open url {url}". Resolves with null once
// the handler started.
class OpenerPlugin final : public Plugin {
  public:
    explicit OpenerPlugin(UrlPolicy policy, Launcher launcher = open_with_system_handler);

    std::string_view name() const override { return "opener"; }
    std::expected<void, std::string> init(App app) override;
    bool on_command(App app, std::string_view command, Invoke& call) override;

  private:
    UrlPolicy policy_;
    Launcher launcher_;
};

}  // namespace vormel::framework::opener
