#include "framework/update_service/update_service.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/update_service/internal.h"
#include "platform/http/http.h"

namespace vormel::framework::update_service {

namespace {

namespace fs = std::filesystem;
namespace http = platform::http;

constexpr std::size_t kMaxFeed = 64 * 1024;
constexpr std::size_t kMaxPayload = 512ull << 20;
constexpr std::string_view kTarget = "linux";
constexpr std::string_view kArch = "x86_64";

struct Registered {
    UpdaterOptions options;
};

struct Version {
    std::uint64_t part[3] = {0, 0, 0};
    auto operator<=>(const Version&) const = default;
};

std::optional<Version> parse_version(std::string_view text) {
    Version version;
    for (int i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? text.find('.') : text.size();
        if (dot == std::string_view::npos)
            return std::nullopt;
        const std::string_view number = text.substr(0, dot);
        if (number.empty() || (number.size() > 1 && number.front() == '0'))
            return std::nullopt;
        const auto [end, ec] =
            std::from_chars(number.data(), number.data() + number.size(), version.part[i]);
        if (ec != std::errc{} || end != number.data() + number.size())
            return std::nullopt;
        text.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    return version;
}

std::string fill(std::string text, std::string_view key, std::string_view value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

std::string status_text(int status) {
    const auto reason = http::reason_phrase(status);
    return reason.empty() ? std::to_string(status) : fmt::format("{} {}", status, reason);
}

std::expected<std::unique_ptr<http::Client>, std::string> client_for(const std::string& ca_file,
                                                                     const http::Limits& limits) {
    auto client = http::make_client({.ca_file = ca_file, .limits = limits});
    if (!client)
        return std::unexpected(fmt::format("start the HTTPS client: {}", client.error()));
    return std::move(*client);
}

}  // namespace

std::expected<Update, std::string> read_feed(std::string_view body) {
    // The library takes a NUL byte for the end of the text and would not see what follows it.
    if (const auto nul = body.find('\0'); nul != std::string_view::npos)
        return std::unexpected(
            fmt::format("the update feed is not JSON: NUL byte at offset {}", nul));
    nlohmann::json feed;
    try {
        feed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception&) {
        return std::unexpected(std::string("the update feed is not JSON"));
    }
    if (!feed.is_object())
        return std::unexpected(std::string("the update feed is not a JSON object"));
    auto text = [&](const char* key) -> std::optional<std::string> {
        const auto it = feed.find(key);
        if (it == feed.end() || !it->is_string())
            return std::nullopt;
        return it->get<std::string>();
    };
    Update update;
    for (auto [key, into] : {std::pair{"version", &update.version}, std::pair{"url", &update.url},
                             std::pair{"signature", &update.signature}}) {
        auto value = text(key);
        if (!value)
            return std::unexpected(fmt::format("the update feed has no text \"{}\"", key));
        *into = std::move(*value);
    }
    if (const auto notes = feed.find("notes"); notes != feed.end() && !notes->is_null()) {
        if (!notes->is_string())
            return std::unexpected(std::string("the update feed's \"notes\" is not a text"));
        update.notes = notes->get<std::string>();
    }
    if (!update.url.starts_with("https://"))
        return std::unexpected(fmt::format("the update payload is not on https: {}",
                                           http::without_user_info(update.url)));
    if (http::refusal_of(update.url))
        return std::unexpected(fmt::format("the update payload's URL carries user info: {}",
                                           http::without_user_info(update.url)));
    // The size bounds the wait for the payload, whatever its host announces or leaves out.
    const auto size = feed.find("size");
    if (size == feed.end() || !size->is_number_unsigned() || size->get<std::uint64_t>() == 0 ||
        size->get<std::uint64_t>() > kMaxPayload) {
        return std::unexpected(
            fmt::format("the update feed has no payload \"size\" from 1 to {} bytes", kMaxPayload));
    }
    update.size = size->get<std::uint64_t>();
    return update;
}

std::string release_comment(std::string_view version) {
    return fmt::format("vormel {} {} {}", version, kTarget, kArch);
}

std::expected<bool, std::string> is_newer(std::string_view candidate, std::string_view running) {
    const auto a = parse_version(candidate);
    if (!a)
        return std::unexpected(fmt::format("not a version: {}", candidate));
    const auto b = parse_version(running);
    if (!b)
        return std::unexpected(fmt::format("not a version: {}", running));
    return *a > *b;
}

std::expected<void, std::string> UpdaterPlugin::init(App app) {
    app.manage<Registered>(Registered{options_});
    return {};
}

UpdaterBuilder::UpdaterBuilder(const App& app)
    : version_(app.version()), identifier_(app.context().bundle_identifier) {
    if (auto registered = app.try_state<Registered>())
        options_ = registered->options;
}

std::expected<void, std::string> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
    if (urls.empty())
        return std::unexpected(std::string("no endpoint given"));
    for (const auto& url : urls) {
        if (!url.starts_with("https://"))
            return std::unexpected(
                fmt::format("an endpoint is not https: {}", http::without_user_info(url)));
        if (http::refusal_of(url))
            return std::unexpected(
                fmt::format("an endpoint carries user info: {}", http::without_user_info(url)));
    }
    endpoints_ = std::move(urls);
    return {};
}

std::expected<Updater, std::string> UpdaterBuilder::build() const {
    if (!options_)
        return std::unexpected(std::string("the updater plugin is not registered"));
    if (endpoints_.empty())
        return std::unexpected(std::string("no endpoint set"));
    if (auto key = check_public_key(options_->pubkey); !key)
        return std::unexpected(key.error());
    if (!parse_version(version_))
        return std::unexpected(fmt::format("the running version is not a version: {}", version_));
    fs::path executable = options_->executable;
    if (executable.empty()) {
        std::error_code ec;
        executable = fs::read_symlink("/proc/self/exe", ec);
        if (ec)
            return std::unexpected(fmt::format("find the running program: {}", ec.message()));
    }
    executable = executable.lexically_normal();
    const fs::path bin = executable.parent_path();
    if (!executable.is_absolute() || bin.filename() != "bin" || bin.parent_path() == bin)
        return std::unexpected(
            fmt::format("the program {} is not installed in a bin folder", executable.string()));
    Updater updater;
    updater.endpoints_ = endpoints_;
    updater.current_version_ = version_;
    updater.pubkey_ = options_->pubkey;
    updater.ca_file_ = options_->ca_file;
    updater.limits_ = options_->limits;
    updater.prefix_ = bin.parent_path();
    updater.executable_ = fs::path("bin") / executable.filename();
    updater.marker_ = fs::path("share/applications") / (identifier_ + ".desktop");
    return updater;
}

std::expected<std::optional<Update>, std::string> Updater::check() const {
    auto client = client_for(ca_file_, limits_);
    if (!client)
        return std::unexpected(client.error());
    std::string last_error;
    for (const auto& endpoint : endpoints_) {
        const std::string url = fill(fill(fill(endpoint, "{{target}}", kTarget), "{{arch}}", kArch),
                                     "{{current_version}}", current_version_);
        int status = 0;
        std::string body;
        bool too_big = false;
        auto got = (*client)->get({.url = url, .expected_bytes = kMaxFeed},
                                  {.on_head =
                                       [&](int s) {
                                           status = s;
                                           return s == 200;
                                       },
                                   .on_body =
                                       [&](std::string_view piece) {
                                           if (body.size() + piece.size() > kMaxFeed) {
                                               too_big = true;
                                               return false;
                                           }
                                           body.append(piece);
                                           return true;
                                       },
                                   .should_stop = {},
                                   .on_refused = {}});
        if (!got) {
            last_error = fmt::format("the update feed cannot be reached: {}", got.error());
            continue;
        }
        if (status == 204)
            return std::nullopt;
        if (status != 200) {
            last_error =
                fmt::format("the update feed answered with status: {}", status_text(status));
            continue;
        }
        if (too_big)
            return std::unexpected(
                fmt::format("the update feed is larger than {} bytes", kMaxFeed));
        auto update = read_feed(body);
        if (!update)
            return std::unexpected(update.error());
        auto newer = is_newer(update->version, current_version_);
        if (!newer)
            return std::unexpected(fmt::format("the update feed's version is {}", newer.error()));
        if (!*newer)
            return std::nullopt;
        return std::optional<Update>(std::move(*update));
    }
    return std::unexpected(last_error);
}

std::expected<std::string, std::string> Updater::download(const Update& update) const {
    auto client = client_for(ca_file_, limits_);
    if (!client)
        return std::unexpected(client.error());
    int status = 0;
    std::string payload;
    bool too_big = false;
    const std::uint64_t size = std::min<std::uint64_t>(update.size, kMaxPayload);
    auto got = (*client)->get({.url = update.url, .expected_bytes = size},
                              {.on_head =
                                   [&](int s) {
                                       status = s;
                                       return s >= 200 && s <= 299;
                                   },
                               .on_body =
                                   [&](std::string_view piece) {
                                       if (payload.size() + piece.size() > size) {
                                           too_big = true;
                                           return false;
                                       }
                                       payload.append(piece);
                                       return true;
                                   },
                               .should_stop = {},
                               .on_refused = {}});
    if (!got)
        return std::unexpected(fmt::format("download the update: {}", got.error()));
    if (status < 200 || status > 299)
        return std::unexpected(
            fmt::format("Download request failed with status: {}", status_text(status)));
    if (too_big)
        return std::unexpected(
            fmt::format("the update is larger than the {} bytes the feed gives", size));
    if (payload.size() != size)
        return std::unexpected(fmt::format("the update has {} bytes, not the {} the feed gives",
                                           payload.size(), size));
    return payload;
}

std::expected<void, std::string> Updater::install(const Update& update,
                                                  std::string_view payload) const {
    const auto comment = verify_minisign(pubkey_, update.signature, payload);
    if (!comment)
        return std::unexpected(fmt::format("signature check: {}", comment.error()));
    // The feed's word is not signed; only the trusted comment says what the payload is.
    const auto newer = is_newer(update.version, current_version_);
    if (!newer || !*newer) {
        return std::unexpected(fmt::format("the offered version {} is not above the running {}",
                                           update.version, current_version_));
    }
    if (*comment != release_comment(update.version)) {
        return std::unexpected(
            fmt::format("signature check: the signed release \"{}\" is not the offered \"{}\"",
                        *comment, release_comment(update.version)));
    }
    return install_archive(prefix_, payload, {.executable = executable_, .marker = marker_});
}

}  // namespace vormel::framework::update_service
