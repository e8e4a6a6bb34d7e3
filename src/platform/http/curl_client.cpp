// The libcurl client. Transfers run on a multi handle polled every 50 ms, so a stop request and
// the deadline are seen also while a connection stalls without sending a byte.
#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/http/curl_functions.h"
#include "platform/http/http.h"

namespace vormel::platform::http {

namespace {

constexpr int kPollMilliseconds = 50;
constexpr long kMaxRedirects = 10;

// Only reached through a client, which is made only once the functions are bound.
const CurlFunctions& lib() {
    return **curl();
}

struct EasyFree {
    void operator()(CURL* easy) const { lib().curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { lib().curl_multi_cleanup(multi); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { lib().curl_slist_free_all(list); }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

// What one transfer has seen so far; the callbacks' user data.
struct Transfer {
    CURL* easy = nullptr;
    const ResponseHandler* handler = nullptr;
    const Limits* limits = nullptr;
    Clock::time_point started;
    std::uint64_t expected_bytes = 0;
    std::optional<Clock::time_point> deadline = std::nullopt;
    std::uint64_t received = 0;  // head and body bytes, redirects included
    bool location_in_block = false;
    bool redirect = false;  // this hop's reply sends the client on: its body is not the body
    bool head_seen = false;
    bool dropped = false;
    bool stopped = false;
};

std::size_t on_header(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.received += length;
    std::string_view line(buffer, length);
    if (line.starts_with("HTTP/")) {
        transfer.location_in_block = false;
        return length;
    }
    if (starts_with_ignoring_case(line, "location:")) {
        transfer.location_in_block = true;
        return length;
    }
    if (line != "\r\n" && line != "\n")
        return length;
    long status = 0;
    lib().curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
    // Interim answers and redirects, followed hop by hop, are not the final response.
    if (status >= 100 && status < 200)
        return length;
    const bool followed =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (followed && transfer.location_in_block) {
        transfer.redirect = true;
        return length;
    }
    transfer.head_seen = true;
    // A reply that announces less than the caller expects has no claim to the longer deadline.
    curl_off_t announced = -1;
    lib().curl_easy_getinfo(transfer.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (transfer.deadline && announced >= 0 &&
        static_cast<std::uint64_t>(announced) < transfer.expected_bytes) {
        transfer.deadline = transfer.started +
                            deadline_for(*transfer.limits, static_cast<std::uint64_t>(announced));
    }
    const auto& on_head = transfer.handler->on_head;
    if (on_head && !on_head(static_cast<int>(status))) {
        transfer.dropped = true;
        return 0;
    }
    return length;
}

std::size_t on_write(char* buffer, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    transfer.received += length;
    if (transfer.redirect)
        return length;
    const auto& on_body = transfer.handler->on_body;
    if (on_body && !on_body(std::string_view(buffer, length))) {
        transfer.stopped = true;
        return 0;
    }
    return length;
}

std::string duration_text(std::chrono::milliseconds duration) {
    if (duration.count() % 1000 == 0)
        return std::to_string(duration.count() / 1000) + " s";
    return std::to_string(duration.count()) + " ms";
}

// The low-speed limit, kept here rather than by the library, whose speed is a moving average
// over seconds: each window from the moment the request goes out must bring at least its share
// of bytes. Before that the connect limit applies.
class LowSpeed {
  public:
    explicit LowSpeed(const Limits& limits)
        : window_(limits.low_speed_window),
          floor_(static_cast<std::uint64_t>(limits.low_speed_bytes) *
                 static_cast<std::uint64_t>(
                     std::max<std::int64_t>(0, limits.low_speed_window.count())) /
                 1000),
          on_(limits.low_speed_bytes > 0 && limits.low_speed_window.count() > 0) {}

    bool too_slow(CURL* easy, Clock::time_point now, std::uint64_t received) {
        if (!on_)
            return false;
        if (!window_start_) {
            curl_off_t sent_at = 0;
            lib().curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
            if (sent_at <= 0)
                return false;
            window_start_ = now;
            window_bytes_ = received;
            return false;
        }
        if (now - *window_start_ < window_)
            return false;
        if (received - window_bytes_ < std::max<std::uint64_t>(floor_, 1))
            return true;
        window_start_ = now;
        window_bytes_ = received;
        return false;
    }

  private:
    std::chrono::milliseconds window_;
    std::uint64_t floor_;
    bool on_;
    std::optional<Clock::time_point> window_start_;
    std::uint64_t window_bytes_ = 0;
};

class CurlClient final : public Client {
  public:
    CurlClient(std::unique_ptr<CURLM, MultiFree> multi, std::unique_ptr<CURL, EasyFree> easy,
               ClientOptions options)
        : multi_(std::move(multi)), easy_(std::move(easy)), options_(std::move(options)) {}

    std::expected<Outcome, std::string> get(const GetRequest& request,
                                            const ResponseHandler& handler) override {
        // A URL from a downloaded document must not reach local files, other protocols, the
        // network in the clear, or carry credentials to whoever it names.
        auto refused = [&handler](std::string text) -> std::expected<Outcome, std::string> {
            if (handler.on_refused)
                handler.on_refused();
            return std::unexpected(std::move(text));
        };
        if (auto why = refusal_of(request.url))
            return refused(std::move(*why));
        const Limits& limits = options_.limits;
        Transfer transfer{.easy = easy_.get(),
                          .handler = &handler,
                          .limits = &limits,
                          .started = Clock::now(),
                          .expected_bytes = request.expected_bytes};
        if (const auto allowed = deadline_for(limits, request.expected_bytes); allowed.count() > 0)
            transfer.deadline = transfer.started + allowed;

        std::unique_ptr<curl_slist, SlistFree> headers;
        if (request.range) {
            const std::string line = "Range: " + *request.range;
            headers.reset(lib().curl_slist_append(nullptr, line.c_str()));
            if (!headers)
                return std::unexpected(std::string("out of memory"));
        }
        // Redirects are followed here rather than by the library, so each place they lead to
        // is looked at before it is asked; the limits span all the hops.
        LowSpeed low_speed(limits);
        std::string url = request.url;
        for (long hop = 0;; ++hop) {
            transfer.location_in_block = false;
            transfer.redirect = false;
            auto done = run_hop(url, headers.get(), transfer, low_speed);
            if (!done)
                return std::unexpected(std::move(done.error()));
            if (!transfer.redirect)
                return *done;
            char* next = nullptr;
            lib().curl_easy_getinfo(easy_.get(), CURLINFO_REDIRECT_URL, &next);
            if (next == nullptr)
                return std::unexpected(std::string("the server redirected without a usable URL"));
            if (auto why = refusal_of(next))
                return refused("the server redirected: " + *why);
            if (hop == kMaxRedirects) {
                return std::unexpected("the server redirected more than " +
                                       std::to_string(kMaxRedirects) + " times");
            }
            url = next;
        }
    }

  private:
    // One request of `url`; a redirect reply ends it with transfer.redirect set.
    std::expected<Outcome, std::string> run_hop(const std::string& url, curl_slist* headers,
                                                Transfer& transfer, LowSpeed& low_speed) {
        const Limits& limits = options_.limits;
        CURL* easy = easy_.get();
        lib().curl_easy_reset(easy);
        error_.fill('\0');
        lib().curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        lib().curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
        lib().curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        lib().curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_.data());
        // A proxy's CONNECT answer is not the response; keep it away from the head callback.
        lib().curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        lib().curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        lib().curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
        lib().curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        lib().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        lib().curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!options_.ca_file.empty()) {
            lib().curl_easy_setopt(easy, CURLOPT_CAINFO, options_.ca_file.c_str());
        }
        if (limits.connect.count() > 0) {
            lib().curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                                   static_cast<long>(limits.connect.count()));
        }
        if (headers != nullptr)
            lib().curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        lib().curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
        lib().curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
        lib().curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_write);
        lib().curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
        const ResponseHandler& handler = *transfer.handler;

        CURLM* multi = multi_.get();
        CURLMcode added = lib().curl_multi_add_handle(multi, easy);
        if (added != CURLM_OK)
            return std::unexpected(std::string(lib().curl_multi_strerror(added)));

        bool asked_to_stop = false;
        bool out_of_time = false;
        bool too_slow = false;
        std::optional<std::string> multi_error;
        for (;;) {
            int running = 0;
            CURLMcode code = lib().curl_multi_perform(multi, &running);
            if (code != CURLM_OK) {
                multi_error = lib().curl_multi_strerror(code);
                break;
            }
            if (transfer.dropped || transfer.stopped || running == 0)
                break;
            if (handler.should_stop && handler.should_stop()) {
                asked_to_stop = true;
                break;
            }
            const auto now = Clock::now();
            if (transfer.deadline && now >= *transfer.deadline) {
                out_of_time = true;
                break;
            }
            if (low_speed.too_slow(easy, now, transfer.received)) {
                too_slow = true;
                break;
            }
            code = lib().curl_multi_poll(multi, nullptr, 0, kPollMilliseconds, nullptr);
            if (code != CURLM_OK) {
                multi_error = lib().curl_multi_strerror(code);
                break;
            }
        }

        CURLcode result = CURLE_OK;
        bool done = false;
        int queued = 0;
        while (CURLMsg* message = lib().curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
                result = message->data.result;
                done = true;
            }
        }
        // Removing a handle mid-transfer closes its connection.
        lib().curl_multi_remove_handle(multi, easy);

        if (transfer.dropped)
            return Outcome::kDropped;
        if (transfer.stopped || asked_to_stop)
            return Outcome::kStopped;
        if (out_of_time) {
            const auto allowed = *transfer.deadline - transfer.started;
            const auto seconds =
                (std::chrono::duration_cast<std::chrono::milliseconds>(allowed).count() + 999) /
                1000;
            return std::unexpected("the server did not send the whole reply within " +
                                   std::to_string(seconds) + " s");
        }
        if (too_slow) {
            return std::unexpected("the server sent fewer than " +
                                   std::to_string(limits.low_speed_bytes) + " bytes a second for " +
                                   duration_text(limits.low_speed_window));
        }
        if (multi_error)
            return std::unexpected(*multi_error);
        if (!done)
            return std::unexpected(std::string("transfer ended without a result"));
        if (result != CURLE_OK) {
            std::string text = error_.front() != '\0'
                                   ? std::string(error_.data())
                                   : std::string(lib().curl_easy_strerror(result));
            if (result == CURLE_OPERATION_TIMEDOUT)
                return std::unexpected(timed_out_text(easy, std::move(text)));
            return std::unexpected(std::move(text));
        }
        if (!transfer.head_seen && !transfer.redirect)
            return std::unexpected(std::string("no response head received"));
        return Outcome::kComplete;
    }
    // The connect limit names itself; the library's own limits keep the library's text.
    std::string timed_out_text(CURL* easy, std::string library_text) const {
        curl_off_t sent_at = 0;
        lib().curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &sent_at);
        const Limits& limits = options_.limits;
        if (sent_at == 0 && limits.connect.count() > 0)
            return "no connection to the server within " + duration_text(limits.connect);
        return library_text;
    }

    std::unique_ptr<CURLM, MultiFree> multi_;
    std::unique_ptr<CURL, EasyFree> easy_;
    ClientOptions options_;
    std::array<char, CURL_ERROR_SIZE> error_{};
};

}  // namespace

std::chrono::milliseconds deadline_for(const Limits& limits, std::uint64_t expected_bytes) {
    if (limits.deadline_base.count() <= 0 || limits.deadline_bytes_per_second == 0)
        return std::chrono::milliseconds(0);
    // A month bounds the sum, so no size can overflow it.
    constexpr std::uint64_t kMonthMs = 31ull * 24 * 3600 * 1000;
    const std::uint64_t rate = limits.deadline_bytes_per_second;
    const std::uint64_t whole = expected_bytes / rate;
    const std::uint64_t body_ms =
        whole >= kMonthMs / 1000 ? kMonthMs : whole * 1000 + (expected_bytes % rate) * 1000 / rate;
    const auto base = static_cast<std::uint64_t>(limits.deadline_base.count());
    return std::chrono::milliseconds(std::min(kMonthMs, base + body_ms));
}

bool is_https_url(std::string_view url) {
    return starts_with_ignoring_case(url, "https://");
}

namespace {

// Where the authority of `url` starts and ends; none for a URL without one.
std::optional<std::pair<std::size_t, std::size_t>> authority_of(std::string_view url) {
    const auto slashes = url.find("//");
    if (slashes == std::string_view::npos)
        return std::nullopt;
    const std::size_t begin = slashes + 2;
    // Anything else (a backslash too) stays inside: an '@' there is taken for user info.
    const std::size_t end = std::min(url.size(), url.find_first_of("/?#", begin));
    return std::pair{begin, end};
}

}  // namespace

std::string without_user_info(std::string_view url) {
    const auto authority = authority_of(url);
    if (!authority)
        return std::string(url);
    const auto [begin, end] = *authority;
    const auto at = url.substr(begin, end - begin).rfind('@');
    if (at == std::string_view::npos)
        return std::string(url);
    return std::string(url.substr(0, begin)) + std::string(url.substr(begin + at + 1));
}

std::optional<std::string> refusal_of(std::string_view url) {
    if (!is_https_url(url))
        return "only https URLs are fetched, not " + without_user_info(url);
    const auto [begin, end] = *authority_of(url);
    if (url.substr(begin, end - begin).find('@') != std::string_view::npos)
        return "only URLs without user info are fetched, not " + without_user_info(url);
    return std::nullopt;
}

std::expected<std::unique_ptr<Client>, std::string> make_client(const ClientOptions& options) {
    if (const auto& functions = curl(); !functions)
        return std::unexpected(functions.error());
    static std::once_flag once;
    static CURLcode global = CURLE_OK;
    std::call_once(once, [] { global = lib().curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global != CURLE_OK)
        return std::unexpected(std::string(lib().curl_easy_strerror(global)));
    std::unique_ptr<CURLM, MultiFree> multi(lib().curl_multi_init());
    if (!multi)
        return std::unexpected(std::string("failed to create a libcurl multi handle"));
    std::unique_ptr<CURL, EasyFree> easy(lib().curl_easy_init());
    if (!easy)
        return std::unexpected(std::string("failed to create a libcurl easy handle"));
    return std::make_unique<CurlClient>(std::move(multi), std::move(easy), options);
}

std::expected<WholeResponse, std::string> get_whole(Client& client, const std::string& url,
                                                    std::size_t max_bytes,
                                                    std::function<bool()> should_stop,
                                                    std::optional<std::uint64_t> expected_bytes) {
    WholeResponse out;
    bool too_big = false;
    ResponseHandler handler;
    handler.on_head = [&out](int status) {
        out.status = status;
        return status >= 200 && status <= 299;
    };
    handler.on_body = [&](std::string_view piece) {
        if (piece.size() > max_bytes - out.body.size()) {
            too_big = true;
            return false;
        }
        out.body.append(piece);
        return true;
    };
    handler.should_stop = std::move(should_stop);
    auto outcome = client.get(GetRequest{.url = url,
                                         .range = std::nullopt,
                                         .expected_bytes = expected_bytes.value_or(max_bytes)},
                              handler);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    if (too_big)
        return std::unexpected("the reply is larger than " + std::to_string(max_bytes) + " bytes");
    out.stopped = *outcome == Outcome::kStopped;
    return out;
}

std::string_view reason_phrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 101:
            return "Switching Protocols";
        case 102:
            return "Processing";
        case 103:
            return "Early Hints";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 203:
            return "Non-Authoritative Information";
        case 204:
            return "No Content";
        case 205:
            return "Reset Content";
        case 206:
            return "Partial Content";
        case 207:
            return "Multi-Status";
        case 208:
            return "Already Reported";
        case 226:
            return "IM Used";
        case 300:
            return "Multiple Choices";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 303:
            return "See Other";
        case 304:
            return "Not Modified";
        case 305:
            return "Use Proxy";
        case 307:
            return "Temporary Redirect";
        case 308:
            return "Permanent Redirect";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 402:
            return "Payment Required";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 406:
            return "Not Acceptable";
        case 407:
            return "Proxy Authentication Required";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 410:
            return "Gone";
        case 411:
            return "Length Required";
        case 412:
            return "Precondition Failed";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 416:
            return "Range Not Satisfiable";
        case 417:
            return "Expectation Failed";
        case 418:
            return "I'm a teapot";
        case 421:
            return "Misdirected Request";
        case 422:
            return "Unprocessable Content";
        case 423:
            return "Locked";
        case 424:
            return "Failed Dependency";
        case 426:
            return "Upgrade Required";
        case 428:
            return "Precondition Required";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        case 451:
            return "Unavailable For Legal Reasons";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 504:
            return "Gateway Timeout";
        case 505:
            return "HTTP Version Not Supported";
        case 506:
            return "Variant Also Negotiates";
        case 507:
            return "Insufficient Storage";
        case 508:
            return "Loop Detected";
        case 510:
            return "Not Extended";
        case 511:
            return "Network Authentication Required";
        default:
            return {};
    }
}

}  // namespace vormel::platform::http
