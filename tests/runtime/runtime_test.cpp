#include "runtime/runtime.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using vormel::runtime::oneshot;
using vormel::runtime::RecvError;

// Generous bound for liveness checks: a healthy run answers in milliseconds.
constexpr auto kPatience = 10s;

TEST(Oneshot, DeliversTheValueAcrossThreads) {
    auto [sender, receiver] = oneshot<std::string>();
    std::thread([s = std::move(sender)]() mutable { EXPECT_TRUE(s.send("done")); }).join();
    auto got = receiver.wait();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "done");
}

TEST(Oneshot, DroppedSenderClosesTheChannel) {
    auto [sender, receiver] = oneshot<int>();
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.wait().error(), RecvError::Closed);
    EXPECT_EQ(receiver.wait_for(1ms).error(), RecvError::Closed);
}

TEST(Oneshot, TimeOutLeavesTheChannelUsable) {
    auto [sender, receiver] = oneshot<int>();
    EXPECT_EQ(receiver.wait_for(10ms).error(), RecvError::Timeout);
    EXPECT_TRUE(sender.send(7));
    EXPECT_EQ(receiver.wait_for(kPatience).value(), 7);
}

TEST(Oneshot, SendAfterTheReceiverIsGoneReportsFalseAndSecondSendIsRefused) {
    {
        auto [sender, receiver] = oneshot<int>();
        { auto gone = std::move(receiver); }
        EXPECT_FALSE(sender.send(1));
    }
    auto [sender, receiver] = oneshot<int>();
    EXPECT_TRUE(sender.send(1));
    EXPECT_FALSE(sender.send(2));
    EXPECT_EQ(receiver.wait().value(), 1);
}

TEST(Runtime, SpawnRunsOnAnotherThreadAndSleepWorksInside) {
    auto [sender, receiver] = oneshot<std::thread::id>();
    vormel::runtime::spawn([s = std::make_shared<decltype(sender)>(std::move(sender))] {
        vormel::runtime::sleep_for(5ms);
        s->send(std::this_thread::get_id());
    });
    auto worker = receiver.wait_for(kPatience);
    ASSERT_TRUE(worker.has_value());
    EXPECT_NE(*worker, std::this_thread::get_id());
}

// The first task waits for a signal that only the second task gives: with a task waiting behind
// another the pair could never finish.
void expect_long_task_does_not_hold_up_another(void (*spawn)(vormel::runtime::Task)) {
    auto [release_tx, release_rx] = oneshot<bool>();
    auto [done_tx, done_rx] = oneshot<bool>();
    auto release = std::make_shared<decltype(release_rx)>(std::move(release_rx));
    auto done = std::make_shared<decltype(done_tx)>(std::move(done_tx));
    // Fill the pool with long waiters first, then the one that unblocks them all.
    auto releases = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < 8; ++i) {
        spawn([releases] {
            while (releases->load() == 0)
                std::this_thread::sleep_for(1ms);
        });
    }
    spawn([release, done] { done->send(release->wait_for(kPatience).value_or(false)); });
    auto sender = std::make_shared<decltype(release_tx)>(std::move(release_tx));
    spawn([sender, releases] {
        releases->store(1);
        sender->send(true);
    });
    auto finished = done_rx.wait_for(kPatience);
    ASSERT_TRUE(finished.has_value());
    EXPECT_TRUE(*finished);
}

TEST(Runtime, ALongTaskDoesNotHoldUpAnotherOnTheWorkerPool) {
    expect_long_task_does_not_hold_up_another(&vormel::runtime::spawn);
}

TEST(Runtime, ALongTaskDoesNotHoldUpAnotherOnTheBlockingPool) {
    expect_long_task_does_not_hold_up_another(&vormel::runtime::spawn_blocking);
}

TEST(Pool, ATaskThatThrowsLeavesThePoolWorking) {
    vormel::runtime::Pool pool("test pool", 1);
    pool.spawn([] { throw std::runtime_error("boom"); });
    auto [sender, receiver] = oneshot<int>();
    pool.spawn([s = std::make_shared<decltype(sender)>(std::move(sender))] { s->send(42); });
    EXPECT_EQ(receiver.wait_for(kPatience).value(), 42);
}

TEST(Pool, DestructionWaitsForRunningAndQueuedTasks) {
    std::atomic<int> finished{0};
    {
        vormel::runtime::Pool pool("test pool", 1);
        for (int i = 0; i < 3; ++i) {
            pool.spawn([&finished] {
                std::this_thread::sleep_for(20ms);
                finished.fetch_add(1);
            });
        }
    }
    EXPECT_EQ(finished.load(), 3);
}

}  // namespace
