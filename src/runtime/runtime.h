// The asynchronous runtime: small tasks on a worker pool, blocking work on a pool of its own, and
// one-shot result channels. Tasks are plain threads' work; a task may block or sleep.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "common/guarded.h"

namespace vormel::runtime {

using Task = std::function<void()>;

// A pool that never lets a task wait behind another: a task starts at once on an idle worker, or
// on a new thread when every worker is busy. Idle threads beyond `kept_idle` end after a while.
// An exception leaving a task is written to standard error and the worker goes on.
class Pool {
  public:
    Pool(std::string name, std::size_t kept_idle);
    // Waits for every task that has started or is queued to finish, then joins the threads.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // Starts `task` without waiting for it.
    void spawn(Task task);
    // Threads currently alive (busy or idle); for tests and benchmarks.
    std::size_t thread_count() const;

  private:
    struct State {
        std::deque<Task> queue;
        std::size_t idle = 0;
        std::size_t threads = 0;
        bool stopping = false;
    };
    void worker();

    std::string name_;
    std::size_t kept_idle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    State state_;
};

// Runs `task` on the process-wide worker pool; returns at once.
void spawn(Task task);
// Runs `task` on the process-wide blocking pool (file and network work); returns at once.
void spawn_blocking(Task task);
// Pauses the calling task (or thread) for `duration`.
void sleep_for(std::chrono::nanoseconds duration);

// Ends the process with `code` once standard output and error are written out, without the
// exit-time teardown (atexit handlers, destructors of statics and of libraries): a task still
// running on a pool goes on with what it uses until the process is gone.
[[noreturn]] void end_process(int code);

// Why a receiver got no value.
enum class RecvError {
    Closed,   // the sender was dropped without sending
    Timeout,  // nothing arrived within the time given; the channel stays usable
};

namespace detail {
template <class T>
struct OneshotState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_gone = false;
    bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class Receiver;

// The sending half of a one-shot channel: sends at most one value, from any thread.
template <class T>
class Sender {
  public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        close();
        state_ = std::move(other.state_);
        return *this;
    }
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;
    // Dropping an unsent sender wakes the receiver with RecvError::Closed.
    ~Sender() { close(); }

    // Delivers `value`; false (value dropped) when the receiver is gone or a value was sent
    // already.
    bool send(T value) {
        if (!state_)
            return false;
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_gone = true;
        if (state->receiver_gone)
            return false;
        state->value.emplace(std::move(value));
        state->ready.notify_all();
        return true;
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> oneshot();
    explicit Sender(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    void close() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->sender_gone = true;
        state_->ready.notify_all();
        state_.reset();
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

// The receiving half of a one-shot channel.
template <class T>
class Receiver {
  public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!state_)
            return;
        std::lock_guard lock(state_->mutex);
        state_->receiver_gone = true;
    }

    // Blocks until the value arrives (taken out of the channel) or the sender is dropped.
    std::expected<T, RecvError> wait() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return state_->value || state_->sender_gone; });
        return take(lock);
    }

    // As wait, but gives up after `timeout` with RecvError::Timeout.
    std::expected<T, RecvError> wait_for(std::chrono::nanoseconds timeout) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout,
                                    [&] { return state_->value || state_->sender_gone; })) {
            return std::unexpected(RecvError::Timeout);
        }
        return take(lock);
    }

  private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> oneshot();
    explicit Receiver(std::shared_ptr<detail::OneshotState<T>> state) : state_(std::move(state)) {}
    std::expected<T, RecvError> take(std::unique_lock<std::mutex>&) {
        if (!state_->value)
            return std::unexpected(RecvError::Closed);
        T value = std::move(*state_->value);
        state_->value.reset();
        return value;
    }
    std::shared_ptr<detail::OneshotState<T>> state_;
};

// A connected sender/receiver pair.
template <class T>
std::pair<Sender<T>, Receiver<T>> oneshot() {
    auto state = std::make_shared<detail::OneshotState<T>>();
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace vormel::runtime
