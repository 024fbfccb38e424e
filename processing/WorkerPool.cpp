/*
 * Runs jobs on a fixed set of threads that the function-local static in pool() creates on first
 * use, at least two of them. Pool keeps a mutex-guarded queue of jobs; each thread sleeps on the
 * condition variable, takes the front job and runs it outside the lock. forEach shares one record
 * between the caller and helper jobs. Every participant claims the next index from its atomic
 * counter and counts finished parts under the lock. The caller then waits until every part is done
 * and rethrows the first captured exception.
 */
#include "processing/WorkerPool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tessoral::WorkerPool {

namespace {

class Pool {
public:
    explicit Pool(unsigned count) {
        threads_.reserve(count);
        for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this] { work(); });
    }
    ~Pool() {
        {
            std::lock_guard guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (auto& t : threads_) t.join();
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard guard(lock_);
            jobs_.push_back(std::move(job));
        }
        wake_.notify_one();
    }
    unsigned size() const { return static_cast<unsigned>(threads_.size()); }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock guard(lock_);
                wake_.wait(guard, [&] { return stopping_ || !jobs_.empty(); });
                // Jobs still queued at shutdown are run before the threads exit.
                if (jobs_.empty()) return;  // stopping, with nothing left to do
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            // Run outside the lock, so other threads can post and take jobs meanwhile.
            job();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

Pool& pool() {
    static Pool p(std::max(std::thread::hardware_concurrency(), 2u));
    return p;
}

// The parts are taken in turn by the calling thread and by the pool threads that come free while
// some remain.
struct Shared {
    std::function<void(std::size_t)> job;
    std::size_t parts = 0;
    std::atomic<std::size_t> next{0};
    std::size_t done = 0;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable finished;

    void run() {
        // The atomic post-increment hands each index to exactly one participant; helpers that
        // start late find it past `parts` and leave.
        for (std::size_t i; (i = next++) < parts;) {
            std::exception_ptr error;
            try {
                job(i);
            } catch (...) {
                error = std::current_exception();
            }
            std::lock_guard guard(lock);
            if (error && !failure) failure = error;
            if (++done == parts) finished.notify_all();
        }
    }
};

}  // namespace

void post(std::function<void()> job) { pool().post(std::move(job)); }

void forEach(std::size_t parts, const std::function<void(std::size_t)>& job) {
    if (parts == 0) return;
    // Held by shared pointer so that helper jobs starting after forEach has returned still find a
    // live record.
    auto shared = std::make_shared<Shared>();
    shared->job = job;
    shared->parts = parts;
    // The calling thread counts as one worker. With 3 parts on 8 threads, 2 helpers are posted;
    // `parts` is at least 1 here, so this cannot wrap.
    const std::size_t helpers = std::min<std::size_t>(parts, size()) - 1;
    for (std::size_t i = 0; i < helpers; ++i) post([shared] { shared->run(); });
    shared->run();
    std::unique_lock guard(shared->lock);
    shared->finished.wait(guard, [&] { return shared->done == shared->parts; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

unsigned size() { return pool().size(); }

}  // namespace tessoral::WorkerPool
