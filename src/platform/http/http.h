// The HTTP client: GET requests with an optional Range header, the status of the final response
// (redirects are followed) and its body handed over piece by piece as it arrives.
#pragma once

#include <chrono>
#include <cstddef>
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

struct ClientOptions {
    // PEM file of the certificate authorities to trust instead of the system's; empty = the
    // system's.
    std::string ca_file;
    // Time to have the connection, TLS handshake included; zero = no limit.
    std::chrono::milliseconds connect_timeout{0};
    // A transfer that moves fewer than `low_speed_bytes` a second for `low_speed_window`, also
    // while it waits for the head, ends with an error; zero bytes = no limit.
    std::size_t low_speed_bytes = 0;
    std::chrono::seconds low_speed_window{0};
};

// A libcurl client: redirects followed (at most 10, and only to https), certificates and host
// names verified, only http and https, the options' time limits, no headers of our own.
std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options = {});

struct WholeResponse {
    int status = 0;
    std::string body;  // empty when the status is outside 200 to 299 (dropped unread)
};

// GET the whole body into memory; the body of a non-2xx reply is dropped unread.
std::expected<WholeResponse, std::string> get_whole(Client& client, const std::string& url);

// The standard reason phrase of a status code ("Not Found" for 404); empty for an unknown code.
std::string_view reason_phrase(int status);

}  // namespace vormel::platform::http
