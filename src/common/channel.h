// A bounded first-in-first-out channel between threads: any number of senders (copies), one
// receiver. Sending never waits; receiving waits until a value arrives or every sender is gone.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/guarded.h"

namespace vormel {

enum class SendResult {
    Sent,
    Full,          // the channel already holds its capacity; the value was dropped
    Disconnected,  // the receiver is gone; the value was dropped
};

namespace channel_detail {

template <class T>
struct State {
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
};

template <class T>
struct Shared {
    explicit Shared(std::size_t cap) : capacity(cap) {}
    const std::size_t capacity;
    Guarded<State<T>> state;
    // Bumped after every change a waiting receiver cares about; the receiver sleeps until it
    // moves. A condition variable rather than std::atomic::wait, whose spinning with
    // sched_yield before it sleeps costs more than the wake-up on a stream of small values.
    std::atomic<std::uint32_t> version{0};
    std::mutex wait_mutex;
    std::condition_variable moved;

    void wake() {
        version.fetch_add(1);
        // Taken so that a receiver between its check and its sleep cannot miss the notify.
        { const std::lock_guard guard(wait_mutex); }
        moved.notify_all();
    }

    // Sleeps until the version differs from `seen` or the deadline passes.
    void wait_past(std::uint32_t seen,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
        std::unique_lock lock(wait_mutex);
        const auto past = [&] { return version.load() != seen; };
        if (deadline)
            moved.wait_until(lock, *deadline, past);
        else
            moved.wait(lock, past);
    }

    // The queue operations give the strong exception guarantee, so a poisoned lock still
    // guards a consistent state.
    auto lock() { return state.lock_ignoring_poison(); }
};

}  // namespace channel_detail

template <class T>
class Receiver;

template <class T>
class Sender {
  public:
    Sender(const Sender& other) : shared_(other.shared_) { attach(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            detach();
            shared_ = other.shared_;
            attach();
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            detach();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    ~Sender() { detach(); }

    // Never waits: a full channel or a vanished receiver drops the value.
    SendResult try_send(T value) const {
        {
            auto state = shared_->lock();
            if (!state->receiver_alive)
                return SendResult::Disconnected;
            if (state->queue.size() >= shared_->capacity)
                return SendResult::Full;
            state->queue.push_back(std::move(value));
        }
        shared_->wake();
        return SendResult::Sent;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {
        attach();
    }
    void attach() {
        if (shared_)
            ++shared_->lock()->senders;
    }
    void detach() {
        if (!shared_)
            return;
        bool last = false;
        {
            auto state = shared_->lock();
            last = --state->senders == 0;
        }
        if (last)
            shared_->wake();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            release();
            shared_ = std::move(other.shared_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { release(); }

    // Waits without a time limit; empty once the channel is drained and every sender is gone.
    std::optional<T> recv() { return recv_until(std::nullopt); }

    // As recv, but gives up after `timeout`; `closed` (if given) tells a closed channel apart
    // from a time-out.
    std::optional<T> recv_for(std::chrono::milliseconds timeout, bool* closed = nullptr) {
        return recv_until(std::chrono::steady_clock::now() + timeout, closed);
    }

    // Whether every sender is gone (values may still be queued).
    bool senders_gone() const { return shared_->lock()->senders == 0; }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared)
        : shared_(std::move(shared)) {}

    std::optional<T> recv_until(std::optional<std::chrono::steady_clock::time_point> deadline,
                                bool* closed = nullptr) {
        if (closed != nullptr)
            *closed = false;
        for (;;) {
            std::uint32_t seen = 0;
            {
                auto state = shared_->lock();
                if (!state->queue.empty()) {
                    T value = std::move(state->queue.front());
                    state->queue.pop_front();
                    return value;
                }
                if (state->senders == 0) {
                    if (closed != nullptr)
                        *closed = true;
                    return std::nullopt;
                }
                // Read under the lock: a change made after it bumps the version past `seen`.
                seen = shared_->version.load();
            }
            if (deadline && std::chrono::steady_clock::now() >= *deadline)
                return std::nullopt;
            shared_->wait_past(seen, deadline);
        }
    }

    void release() {
        if (!shared_)
            return;
        std::deque<T> dropped;
        {
            auto state = shared_->lock();
            state->receiver_alive = false;
            dropped.swap(state->queue);
        }
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel holding at most `capacity` values.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
    auto shared = std::make_shared<channel_detail::Shared<T>>(capacity);
    return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace vormel
