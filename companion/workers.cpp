#include "workers.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvane::tools {

namespace {

// Threads of the pool get this much stack: the kernels keep their running
// state there (tens of KiB), and some C libraries give new threads little.
constexpr std::size_t worker_stack = 512 * 1024;

// One job at a time. Its parts are handed out by an atomic counter to the
// caller and to as many workers as it invited; workers not invited sleep on.
class Pool {
public:
    // Runs the job when no other is running; false otherwise.
    bool try_run(const Job& job, std::size_t parts, std::size_t threads) {
        std::unique_lock<std::mutex> turn(turn_, std::try_to_lock);
        if (!turn.owns_lock()) return false;
        const std::size_t helpers = grow(std::min(threads, parts) - 1);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            job_ = &job;
            parts_ = parts;
            next_.store(0, std::memory_order_relaxed);
            done_ = 0;
            invited_ = helpers;
        }
        if (helpers > 0) wake_.notify_all();
        const std::size_t ran = work();
        std::unique_lock<std::mutex> lock(mutex_);
        done_ += ran;
        // Every part is taken: a worker that has not woken yet need not.
        invited_ = 0;
        finished_.wait(lock, [&] { return done_ == parts_ && active_ == 0; });
        job_ = nullptr;
        return true;
    }

private:
    // Runs parts of the current job until none is left; how many it ran.
    std::size_t work() {
        std::size_t ran = 0;
        for (;;) {
            const std::size_t part = next_.fetch_add(1, std::memory_order_relaxed);
            if (part >= parts_) return ran;
            job_->run(part);
            ++ran;
        }
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return invited_ > 0; });
            --invited_;
            ++active_;
            lock.unlock();
            const std::size_t ran = work();
            lock.lock();
            done_ += ran;
            --active_;
            if (active_ == 0) finished_.notify_one();
        }
    }

    static void* serve_thread(void* pool) {
        static_cast<Pool*>(pool)->serve();
        return nullptr;
    }

    // Starts workers until there are `wanted` (called with turn_ held);
    // returns how many there are, fewer when the system refuses a thread.
    std::size_t grow(std::size_t wanted) {
        pthread_attr_t attributes;
        if (started_ >= wanted || pthread_attr_init(&attributes) != 0) {
            return std::min(started_, wanted);
        }
        pthread_attr_setstacksize(&attributes, worker_stack);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        while (started_ < wanted) {
            pthread_t thread;
            if (pthread_create(&thread, &attributes, &Pool::serve_thread, this) != 0) break;
            ++started_;
        }
        pthread_attr_destroy(&attributes);
        return std::min(started_, wanted);
    }

    std::mutex turn_;  // held by the caller whose job runs
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    const Job* job_ = nullptr;
    std::size_t parts_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t done_ = 0;     // parts finished
    std::size_t invited_ = 0;  // workers still to join the current job
    std::size_t active_ = 0;   // workers inside the current job
    std::size_t started_ = 0;  // under turn_
};

// The pool, made on first use and never destroyed (its workers outlive
// every static destructor). A child process made by fork has none of its
// threads: it starts a pool of its own.
std::atomic<Pool*> current_pool{nullptr};
std::once_flag fork_handler;

void forget_pool_in_child() { current_pool.store(nullptr, std::memory_order_relaxed); }

Pool& pool() {
    if (Pool* existing = current_pool.load(std::memory_order_acquire)) return *existing;
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, forget_pool_in_child); });
    auto* made = new Pool();
    Pool* expected = nullptr;
    if (current_pool.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
        return *made;
    }
    delete made;
    return *expected;
}

std::size_t count_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? hardware : 1;
}

}  // namespace

std::size_t available_cores() {
    static const std::size_t cores = count_cores();
    return cores;
}

void run_parts(const Job& job, std::size_t parts, std::size_t threads) {
    threads = std::min(threads, max_threads);
    if (parts > 1 && threads > 1 && pool().try_run(job, parts, threads)) return;
    for (std::size_t part = 0; part < parts; ++part) job.run(part);
}

}  // namespace quorvane::tools
