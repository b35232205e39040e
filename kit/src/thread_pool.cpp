// The worker threads: each waits for a new loop (spinning for a short while,
// then asleep on the condition variable), takes chunks until the range is
// used up and reports that it is done.
#include "thread_pool.hpp"

#include "torvik/kit.hpp"

#include <algorithm>
#include <chrono>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvik::kit::detail {
namespace {

// One turn of a wait: a pause for the first turns, then the core is offered
// to other threads (with more threads than free cores, the thread waited for
// may be the one that needs it).
inline void relax(int turn) {
#if defined(__SSE2__)
    if (turn < 64) {
        _mm_pause();
        return;
    }
#endif
    (void)turn;
    std::this_thread::yield();
}

// How long an idle worker spins before it sleeps: long enough to span the
// gaps between the loops of one step, short enough not to hold a core
// between steps.
constexpr std::chrono::microseconds kSpinTime{200};

}  // namespace

int threadCount(int setting) {
    if (setting > 0) return setting;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

ThreadPool::ThreadPool(int threads) {
    const int workers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int t = 0; t < workers; ++t) workers_.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::work() {
    for (;;) {
        const std::size_t b = next_.fetch_add(chunk_, std::memory_order_relaxed);
        if (b >= count_) return;
        body_(context_, b, std::min(b + chunk_, count_));
    }
}

void ThreadPool::workerLoop() {
    std::uint64_t seen = 0;
    for (;;) {
        std::uint64_t g = generation_.load(std::memory_order_acquire);
        if (g == seen) {
            const auto until = std::chrono::steady_clock::now() + kSpinTime;
            for (int k = 0; (g = generation_.load(std::memory_order_acquire)) == seen; ++k) {
                relax(k);
                if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ++sleepers_;
                    wake_.wait(lock, [&] {
                        return generation_.load(std::memory_order_acquire) != seen;
                    });
                    --sleepers_;
                }
            }
        }
        seen = g;
        // stop_ is only ever set together with a new generation.
        if (stop_.load(std::memory_order_relaxed)) return;
        work();
        pending_.fetch_sub(1, std::memory_order_release);
    }
}

void ThreadPool::run(std::size_t count, std::size_t grain, Body body, void* context) {
    const std::size_t parts = 4 * static_cast<std::size_t>(threads());
    body_ = body;
    context_ = context;
    count_ = count;
    chunk_ = std::max<std::size_t>({grain, 1, (count + parts - 1) / parts});
    next_.store(0, std::memory_order_relaxed);
    pending_.store(static_cast<int>(workers_.size()), std::memory_order_relaxed);
    bool sleeping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1, std::memory_order_release);
        sleeping = sleepers_ > 0;
    }
    if (sleeping) wake_.notify_all();
    work();
    for (int k = 0; pending_.load(std::memory_order_acquire) != 0; ++k) relax(k);
}

WorkerThreads& WorkerThreads::operator=(WorkerThreads&& o) noexcept {
    if (this != &o) {
        delete pool_;
        pool_ = o.pool_;
        o.pool_ = nullptr;
    }
    return *this;
}

WorkerThreads::~WorkerThreads() { delete pool_; }

ThreadPool* WorkerThreads::get(int threads) {
    if (threads <= 1) {
        delete pool_;
        pool_ = nullptr;
        return nullptr;
    }
    if (pool_ == nullptr || pool_->threads() != threads) {
        delete pool_;
        pool_ = nullptr;
        pool_ = new ThreadPool(threads);
    }
    return pool_;
}

}  // namespace torvik::kit::detail
