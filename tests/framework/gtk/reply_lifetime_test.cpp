// Replies to page calls that stay unanswered long after the call, on the real GTK backend: the
// page's promises still settle with the right values, and the program lives on.
#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "desktop.h"
#include "framework/invoke.h"

namespace {

using namespace vormel::framework;
using namespace vormel::framework::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPage = R"(<!doctype html>
<html><head><script type="module" src="/app.js"></script></head><body>replies</body></html>)";

// Round after round, the page makes calls that the native side answers only after `hold` ms,
// from another thread, with the call's own number back (or a rejection for odd numbers); the
// page is silent meanwhile, as one waiting for a slow host. Between rounds it asks for a burst of
// events and quick answers. Every outcome is reported at the end.
constexpr const char* kScript = R"(
const bridge = window.__VORMEL__;
const { rounds, perRound, hold } = await bridge.invoke("plan");
const outcomes = [];
let events = 0;
await bridge.listen("burst", () => { events += 1; });
for (let round = 0; round < rounds; round++) {
  const calls = [];
  for (let k = 0; k < perRound; k++) {
    const n = round * perRound + k;
    calls.push(bridge.invoke("held", { n, hold }).then(
        (value) => ({ n, resolved: value }), (error) => ({ n, rejected: error })));
  }
  outcomes.push(...await Promise.all(calls));
  const quick = await bridge.invoke("burst", { count: 200 });
  outcomes.push({ n: -1, resolved: quick });
}
await bridge.invoke("report", { outcomes, events });
)";

struct Plan {
    int rounds;
    int per_round;
    int hold_ms;
};

TEST(GtkWindowReplies, RepliesHeldLongAfterTheirCallSettleTheRightPromises) {
    const Plan plan{3, 4, 16000};
    TestAssets assets({{"/index.html", kPage}, {"/app.js", kScript}});
    Context context = test_context(assets.table());
    WindowOptions main;
    main.label = "main";
    context.main_window = main;

    std::mutex threads_mutex;
    std::vector<std::thread> repliers;
    std::optional<json> report;
    auto builder = gtk_builder();
    builder.context(context).invoke_handler([&](Invoke&& call) -> bool {
        if (call.command == "plan") {
            call.reply.resolve(
                {{"rounds", plan.rounds}, {"perRound", plan.per_round}, {"hold", plan.hold_ms}});
        } else if (call.command == "held") {
            const int n = call.args.at("n").get<int>();
            const auto hold = std::chrono::milliseconds(call.args.at("hold").get<int>());
            std::lock_guard lock(threads_mutex);
            repliers.emplace_back([reply = call.reply, n, hold] {
                std::this_thread::sleep_for(hold);
                if (n % 2 == 0)
                    reply.resolve(json{{"n", n}, {"text", std::string(n * 100, 'x')}});
                else
                    reply.reject("slow host " + std::to_string(n));
            });
        } else if (call.command == "burst") {
            const int count = call.args.at("count").get<int>();
            for (int i = 0; i < count; ++i)
                EXPECT_TRUE(call.app.emit("burst", json{{"i", i}}).has_value());
            call.reply.resolve(count);
        } else if (call.command == "report") {
            report = call.args;
            call.reply.resolve(nullptr);
            call.app.exit(0);
        } else {
            return false;
        }
        return true;
    });
    const auto limit = std::chrono::seconds(plan.rounds * (plan.hold_ms / 1000 + 20));
    EXPECT_EQ(run_on_gtk(builder, {}, std::chrono::duration_cast<std::chrono::seconds>(limit)), 0);
    for (auto& t : repliers)
        t.join();

    ASSERT_TRUE(report.has_value());
    json expected = json::array();
    for (int round = 0; round < plan.rounds; ++round) {
        for (int k = 0; k < plan.per_round; ++k) {
            const int n = round * plan.per_round + k;
            if (n % 2 == 0)
                expected.push_back(
                    {{"n", n}, {"resolved", {{"n", n}, {"text", std::string(n * 100, 'x')}}}});
            else
                expected.push_back({{"n", n}, {"rejected", "slow host " + std::to_string(n)}});
        }
        expected.push_back({{"n", -1}, {"resolved", 200}});
    }
    EXPECT_EQ(report->at("outcomes"), expected);
    EXPECT_EQ(report->at("events"), plan.rounds * 200);
}

}  // namespace
