#include "common/guarded.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace {

TEST(Guarded, ExceptionLeavingTheCriticalSectionPoisonsTheLock) {
    vormel::Guarded<int> value(1);
    try {
        auto held = value.lock();
        ASSERT_TRUE(held.has_value());
        **held = 2;
        throw std::runtime_error("half-way");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(value.is_poisoned());
    EXPECT_FALSE(value.lock().has_value());
    EXPECT_EQ(*value.lock_ignoring_poison(), 2);
}

TEST(Guarded, NormalExitDoesNotPoisonEvenWhileAnotherExceptionIsInFlight) {
    vormel::Guarded<int> value(0);
    struct Unwinder {
        vormel::Guarded<int>& v;
        ~Unwinder() {
            // Locked and released inside a destructor that runs during unwinding: not poisoned.
            auto held = v.lock();
            **held += 1;
        }
    };
    try {
        Unwinder u{value};
        throw std::runtime_error("outer");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(value.is_poisoned());
    EXPECT_EQ(**value.lock(), 1);
}

TEST(Guarded, TryLockFailsWhileAnotherThreadHoldsIt) {
    vormel::Guarded<int> value(0);
    auto held = value.lock();
    ASSERT_TRUE(held.has_value());
    bool got = true;
    std::thread([&] { got = value.try_lock().has_value(); }).join();
    EXPECT_FALSE(got);
}

}  // namespace
