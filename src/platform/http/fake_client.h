// A scripted HTTP client for unit tests: each URL answers from its own queue of replies.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http.h"

namespace vormel::platform::http {

struct FakeReply {
    // Set: the request fails before any head with this error text.
    std::optional<std::string> send_error = std::nullopt;
    int status = 200;
    std::vector<std::string> pieces = {};
    // Set: the body breaks off after the pieces with this error text.
    std::optional<std::string> body_error = std::nullopt;
};

class FakeClient final : public Client {
  public:
    // Replies for `url`, used in order; the last one repeats once the others are used.
    void script(const std::string& url, std::vector<FakeReply> replies);
    std::expected<Outcome, std::string> get(const GetRequest& request,
                                            const ResponseHandler& handler) override;
    // Every request seen, in order.
    const std::vector<GetRequest>& requests() const { return requests_; }

  private:
    std::map<std::string, std::deque<FakeReply>> replies_;
    std::vector<GetRequest> requests_;
};

}  // namespace vormel::platform::http
