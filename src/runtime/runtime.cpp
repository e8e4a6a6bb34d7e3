#include "runtime/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "common/log.h"

namespace vormel::runtime {

namespace {
// How long a surplus idle thread waits for work before it ends.
constexpr auto kIdleLinger = std::chrono::seconds(10);
}  // namespace

Pool::Pool(std::string name, std::size_t kept_idle)
    : name_(std::move(name)), kept_idle_(kept_idle) {}

Pool::~Pool() {
    std::unique_lock lock(mutex_);
    state_.stopping = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return state_.threads == 0; });
}

void Pool::spawn(Task task) {
    std::lock_guard lock(mutex_);
    state_.queue.push_back(std::move(task));
    // Every queued task needs a free worker of its own, so none waits behind a long one.
    if (state_.queue.size() > state_.idle) {
        ++state_.threads;
        std::thread([this] { worker(); }).detach();
    } else {
        wake_.notify_one();
    }
}

std::size_t Pool::thread_count() const {
    std::lock_guard lock(mutex_);
    return state_.threads;
}

void Pool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!state_.queue.empty()) {
            Task task = std::move(state_.queue.front());
            state_.queue.pop_front();
            lock.unlock();
            try {
                task();
            } catch (const std::exception& e) {
                vormel::log("runtime: task on {} ended by an exception: {}", name_, e.what());
            } catch (...) {
                vormel::log("runtime: task on {} ended by an exception", name_);
            }
            task = nullptr;  // captured state is released outside the lock
            lock.lock();
            continue;
        }
        if (state_.stopping)
            break;
        ++state_.idle;
        bool woke = wake_.wait_for(lock, kIdleLinger,
                                   [&] { return !state_.queue.empty() || state_.stopping; });
        --state_.idle;
        if (!woke && state_.idle >= kept_idle_)
            break;
    }
    --state_.threads;
    // Notified under the lock: the pool may be destroyed as soon as the count reaches zero.
    all_done_.notify_all();
}

namespace {
// Process-wide pools live until the process ends; their threads are never joined at exit, so a
// task still running then cannot hold up the exit.
Pool& worker_pool() {
    static Pool* pool = new Pool("worker pool", 4);
    return *pool;
}
Pool& blocking_pool() {
    static Pool* pool = new Pool("blocking pool", 2);
    return *pool;
}
}  // namespace

void spawn(Task task) {
    worker_pool().spawn(std::move(task));
}

void spawn_blocking(Task task) {
    blocking_pool().spawn(std::move(task));
}

void sleep_for(std::chrono::nanoseconds duration) {
    std::this_thread::sleep_for(duration);
}

// exit() would run the libraries' teardown (OpenSSL frees its locks, libraries run their
// destructors) under the pools' threads, which are never joined.
void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace vormel::runtime
