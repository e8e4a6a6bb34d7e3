// The HTTP client: GET requests with an optional Range header, the status of the final response
// (redirects are followed) and its body handed over piece by piece as it arrives. Every request
// is https and runs under time limits, so no wait on the network lasts for good.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vormel::platform::http {

struct GetRequest {
    std::string url;
    // Sent as "Range: <value>" when present, e.g. "bytes=1024-".
    std::optional<std::string> range = std::nullopt;
    // The most body bytes the caller expects; the request's deadline grows with it, and a
    // smaller Content-Length of the reply narrows it. Zero: a small reply.
    std::uint64_t expected_bytes = 0;
};

// What the caller does with a response while it arrives. Every callback is optional.
struct ResponseHandler {
    // The status of the final response, once its head has arrived. False drops the response unread.
    std::function<bool(int status)> on_head;
    // One piece of the body, in order. False stops the transfer at once.
    std::function<bool(std::string_view piece)> on_body;
    // Asked at least every 50 ms while the transfer runs, also while no byte arrives. True stops
    // it.
    std::function<bool()> should_stop;
    // The URL, or one a redirect leads to, is one the client never fetches (refusal_of); the
    // error that follows names it. Asking again cannot change that.
    std::function<void()> on_refused;
};

enum class Outcome {
    kComplete,  // the body was read to its end
    kDropped,   // on_head refused the response
    kStopped,   // on_body or should_stop ended the transfer
};

// A client keeps its connections for reuse; one thread uses it at a time.
class Client {
  public:
    virtual ~Client() = default;
    // The library's error text when the request cannot be sent, no response arrives or the body
    // breaks off; callers tell those apart by whether on_head was called.
    virtual std::expected<Outcome, std::string> get(const GetRequest& request,
                                                    const ResponseHandler& handler) = 0;
};

// The limits every request of the program runs under; each ends the request with an error that
// names it. The defaults are the program's; tests set them short. Zero turns one off.
struct Limits {
    // To have the connection, TLS handshake included: well under 2 s on any working link.
    std::chrono::milliseconds connect{15'000};
    // Fewer than `low_speed_bytes` a second in any `low_speed_window` once the request is sent,
    // also while the head is awaited: below 1 KiB a second (8 kbit/s) for half a minute nothing
    // is still making progress.
    std::size_t low_speed_bytes = 1024;
    std::chrono::milliseconds low_speed_window{30'000};
    // The whole request: `deadline_base` plus the expected body at `deadline_bytes_per_second`
    // (64 kbit/s), so a server that drips just above the low-speed limit is cut too.
    std::chrono::milliseconds deadline_base{60'000};
    std::uint64_t deadline_bytes_per_second = 8 * 1024;
};

// The time a request for `expected_bytes` may take under `limits`; zero = no deadline.
std::chrono::milliseconds deadline_for(const Limits& limits, std::uint64_t expected_bytes);

// True for an absolute https URL (the scheme in any letter case).
bool is_https_url(std::string_view url);

// The URL without the user info of its authority ("https://user:pw@host/p" gives
// "https://host/p"), so an error can name it without its secret.
std::string without_user_info(std::string_view url);

// Why the client does not fetch `url`, naming it without its user info: it is not https, or it
// carries user info (which would be sent as credentials, or hide the host that is really asked).
// Nothing for a URL it fetches.
std::optional<std::string> refusal_of(std::string_view url);

struct ClientOptions {
    // PEM file of the certificate authorities to trust instead of the system's; empty = the
    // system's.
    std::string ca_file;
    Limits limits = {};
};

// A libcurl client: only the URLs refusal_of lets through (refused before anything is sent, and
// so is a redirect to any other; at most 10 redirects), certificates and host names verified, the
// options' limits, no headers of our own.
std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options = {});

struct WholeResponse {
    int status = 0;
    std::string body;      // empty when the status is outside 200 to 299 (dropped unread)
    bool stopped = false;  // should_stop ended the transfer; the body is incomplete
};

// GET the whole body into memory; the body of a non-2xx reply is dropped unread. A body beyond
// `max_bytes` ends the transfer with an error; `should_stop` is asked as ResponseHandler says.
// The deadline is sized for `expected_bytes` (none: `max_bytes`).
std::expected<WholeResponse, std::string> get_whole(
    Client& client, const std::string& url, std::size_t max_bytes,
    std::function<bool()> should_stop = {},
    std::optional<std::uint64_t> expected_bytes = std::nullopt);

// The standard reason phrase of a status code ("Not Found" for 404); empty for an unknown code.
std::string_view reason_phrase(int status);

}  // namespace vormel::platform::http
