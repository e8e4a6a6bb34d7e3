// A value that is reachable only through its lock, with lock poisoning: when an exception leaves
// a critical section the value may be half-updated, so later lockers are told.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace vormel {

// Returned by Guarded::lock when an earlier holder left by an exception.
struct PoisonedLock {};

template <class T>
class Guarded {
public:
    class Lock {
    public:
        Lock(Lock&& other) noexcept
            : owner_(std::exchange(other.owner_, nullptr)),
              exceptions_at_entry_(other.exceptions_at_entry_) {}
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock& operator=(Lock&&) = delete;
        ~Lock() {
            if (owner_ == nullptr) return;
            if (std::uncaught_exceptions() > exceptions_at_entry_) owner_->poisoned_ = true;
            owner_->mutex_.unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class Guarded;
        explicit Lock(Guarded* owner)
            : owner_(owner), exceptions_at_entry_(std::uncaught_exceptions()) {}
        Guarded* owner_;
        int exceptions_at_entry_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Blocks until the lock is held; PoisonedLock if an earlier holder left by an exception.
    std::expected<Lock, PoisonedLock> lock() {
        mutex_.lock();
        Lock held(this);
        if (poisoned_) return std::unexpected(PoisonedLock{});
        return held;
    }

    // The lock without asking about poison, for callers that treat any value as usable.
    Lock lock_ignoring_poison() {
        mutex_.lock();
        return Lock(this);
    }

    // Returns the lock if it is free right now (poisoned or not); empty when another thread holds it.
    std::expected<Lock, bool> try_lock() {
        if (!mutex_.try_lock()) return std::unexpected(false);
        Lock held(this);
        if (poisoned_) return std::unexpected(true);
        return held;
    }

    bool is_poisoned() const {
        std::lock_guard guard(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    T value_{};
};

}  // namespace vormel
