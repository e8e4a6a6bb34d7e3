#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/channel.h"

namespace vormel {
namespace {

using std::chrono::milliseconds;

TEST(Channel, HoldsCapacityValuesInOrderAndRefusesMore) {
    auto [tx, rx] = make_channel<int>(3);
    EXPECT_EQ(tx.try_send(1), SendResult::Sent);
    EXPECT_EQ(tx.try_send(2), SendResult::Sent);
    EXPECT_EQ(tx.try_send(3), SendResult::Sent);
    EXPECT_EQ(tx.try_send(4), SendResult::Full);
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(tx.try_send(5), SendResult::Sent);
    EXPECT_EQ(rx.recv(), 2);
    EXPECT_EQ(rx.recv(), 3);
    EXPECT_EQ(rx.recv(), 5);
}

// The receiver sees the end only once every copy of the sender is gone and the queue is empty.
TEST(Channel, ClosesAfterTheLastSenderAndDrainsFirst) {
    auto [tx, rx] = make_channel<int>(8);
    auto copy = tx;
    ASSERT_EQ(tx.try_send(7), SendResult::Sent);
    { auto gone = std::move(tx); }
    bool closed = true;
    EXPECT_EQ(rx.recv_for(milliseconds(0), &closed), 7);
    EXPECT_FALSE(rx.recv_for(milliseconds(20), &closed).has_value());
    EXPECT_FALSE(closed);  // a copy is still alive: time-out, not closed
    EXPECT_FALSE(rx.senders_gone());
    { auto gone = std::move(copy); }
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_FALSE(rx.recv().has_value());
}

TEST(Channel, WaitingReceiverWakesForValuesAndForTheClose) {
    auto [tx, rx] = make_channel<int>(4);
    std::thread producer([sender = std::move(tx)]() mutable {
        for (int i = 0; i < 100; ++i) {
            while (sender.try_send(i) == SendResult::Full)
                std::this_thread::yield();
        }
        std::this_thread::sleep_for(milliseconds(10));
    });
    std::vector<int> got;
    while (auto v = rx.recv())
        got.push_back(*v);
    producer.join();
    ASSERT_EQ(got.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
}

TEST(Channel, SendAfterTheReceiverIsGoneIsDisconnected) {
    auto [tx, rx] = make_channel<int>(2);
    { auto gone = std::move(rx); }
    EXPECT_EQ(tx.try_send(1), SendResult::Disconnected);
}

// A stream of small values a few milliseconds apart, as the capture sends them: the receiver
// sleeps between them instead of spinning through sched_yield before each sleep. The test runs
// itself again under strace and counts the calls.
TEST(Channel, WaitingReceiverSleepsWithoutYielding) {
    constexpr int kValues = 30;
    auto [tx, rx] = make_channel<int>(64);
    std::thread sender([sender_end = std::move(tx)] {
        for (int i = 0; i < kValues; ++i) {
            std::this_thread::sleep_for(milliseconds(3));
            EXPECT_EQ(sender_end.try_send(i), SendResult::Sent);
        }
    });
    for (int i = 0; i < kValues; ++i)
        EXPECT_EQ(rx.recv(), i);
    sender.join();
    if (std::getenv("VORMEL_TRACED_RUN") != nullptr)
        return;

    const auto log = std::filesystem::temp_directory_path() /
                     fmt::format("vormel-channel-trace-{}.log", ::getpid());
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string command = fmt::format(
        "VORMEL_TRACED_RUN=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
        "strace -f -qq -e trace=sched_yield -o '{}' /proc/{}/exe --gtest_filter='{}.{}' "
        ">/dev/null 2>&1",
        log.string(), ::getpid(), info->test_suite_name(), info->name());
    if (std::system(command.c_str()) != 0)
        GTEST_SKIP() << "strace could not run the test again";
    std::ifstream in(log);
    int yields = 0;
    for (std::string line; std::getline(in, line);)
        yields += line.find("sched_yield(") != std::string::npos ? 1 : 0;
    std::filesystem::remove(log);
    EXPECT_EQ(yields, 0);
}

}  // namespace
}  // namespace vormel
