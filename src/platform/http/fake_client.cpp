#include "platform/http/fake_client.h"

#include <utility>

namespace vormel::platform::http {

void FakeClient::script(const std::string& url, std::vector<FakeReply> replies) {
    replies_[url] = std::deque<FakeReply>(replies.begin(), replies.end());
}

std::expected<Outcome, std::string> FakeClient::get(const GetRequest& request,
                                                    const ResponseHandler& handler) {
    requests_.push_back(request);
    auto found = replies_.find(request.url);
    if (found == replies_.end() || found->second.empty()) {
        return std::unexpected("error sending request: no route to " + request.url);
    }
    FakeReply reply = found->second.front();
    if (found->second.size() > 1)
        found->second.pop_front();
    if (reply.send_error)
        return std::unexpected(*reply.send_error);
    if (handler.on_head && !handler.on_head(reply.status))
        return Outcome::kDropped;
    for (const std::string& piece : reply.pieces) {
        if (handler.should_stop && handler.should_stop())
            return Outcome::kStopped;
        if (handler.on_body && !handler.on_body(piece))
            return Outcome::kStopped;
    }
    if (reply.body_error)
        return std::unexpected(*reply.body_error);
    return Outcome::kComplete;
}

}  // namespace vormel::platform::http
