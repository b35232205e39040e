// The worker threads: each waits for a new loop (spinning for a short while,
// then asleep on the condition variable), takes parts of the range until none
// is left, and goes back to waiting. The caller takes parts too and returns
// when every part is done, whether or not every worker came: a worker that
// is late (descheduled, or asleep) holds nothing up unless it took a part.
// A team run is published the same way; its phases are taken part by part
// (see phase()), so a late worker holds nothing up there either.
//
// The loop's fields are written while no worker holds the loop: a worker
// holds it (users_) from before it reads them until after its last chunk,
// and takes hold only of a published generation (an even one; odd while the
// caller writes the fields), checked again once it holds it.
#include "thread_pool.hpp"

#include <algorithm>
#include <chrono>

#include "torvik/kit.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace torvik::kit::detail {

#if !TORVIK_KIT_THREADS

int threadCount(int) { return 1; }
ThreadPool::ThreadPool(int) {}
ThreadPool::~ThreadPool() = default;
int ThreadPool::threads() const { return 1; }
void ThreadPool::run(std::size_t count, std::size_t, Body body, void* context) {
    if (count > 0) body(context, 0, count);
}
void ThreadPool::runTeam(TeamBody body, void* context) { body(context, 0); }
int ThreadPool::parts() const { return 1; }
void ThreadPool::phase(std::uint64_t, int parts, int, PartBody body, void* context) {
    for (int p = 0; p < parts; ++p) body(context, p);
}

#else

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

// The wait at a barrier of a team run: the threads come within microseconds
// of each other when each has a core, so the pause goes on longer before the
// core is offered to others.
inline void relaxAtBarrier(int turn) {
#if defined(__SSE2__)
    if (turn < 256) {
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
// How long a thread waits at a barrier of a team run before it sleeps.
constexpr std::chrono::microseconds kBarrierSpinTime{50};

}  // namespace

int threadCount(int setting) {
    if (setting > 0) return setting;
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1u, 16u));
}

int ThreadPool::threads() const { return static_cast<int>(workers_.size()) + 1; }

ThreadPool::ThreadPool(int threads) {
    const int workers = std::max(threads, 1) - 1;
    workers_.reserve(static_cast<std::size_t>(workers));
    for (int t = 1; t <= workers; ++t) workers_.emplace_back([this, t] { workerLoop(t); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_.store(true, std::memory_order_relaxed);
        generation_.fetch_add(2);
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
}

void ThreadPool::work(int self) {
    if (team_ != nullptr) {
        // Entered only while the run is not over (the caller sets teamOver_
        // and then waits for users_ to fall to zero: either it sees this
        // thread's hold, or this thread sees teamOver_).
        if (!teamOver_.load()) team_(context_, self);
        return;
    }
    // Thread t first takes the parts t, t + T, t + 2T, ... (T threads), so
    // that a thread tends to meet the same bodies loop after loop (they stay
    // in its cache), then any part left.
    const int parts = parts_;
    const int t = threads();
    for (int round = 0; round < 2; ++round)
        for (int k = 0; k < parts; ++k) {
            const int p = round == 0 ? self + k * t : (self + k) % parts;
            if (p >= parts) break;
            const std::uint64_t bit = std::uint64_t{1} << p;
            if (claimed_.load(std::memory_order_relaxed) & bit) continue;
            if (claimed_.fetch_or(bit, std::memory_order_relaxed) & bit) continue;
            const std::size_t b =
                count_ * static_cast<std::size_t>(p) / static_cast<std::size_t>(parts);
            const std::size_t e =
                count_ * static_cast<std::size_t>(p + 1) / static_cast<std::size_t>(parts);
            if (b < e) body_(context_, b, e);
            done_.fetch_add(e - b, std::memory_order_release);
        }
}

void ThreadPool::workerLoop(int self) {
    std::uint64_t seen = 0;
    for (;;) {
        // Wait for a published generation newer than the last one seen.
        std::uint64_t g = generation_.load();
        if (g == seen || (g & 1u)) {
            const auto until = std::chrono::steady_clock::now() + kSpinTime;
            for (int k = 0; (g = generation_.load()) == seen || (g & 1u); ++k) {
                relax(k);
                if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) {
                    std::unique_lock<std::mutex> lock(mutex_);
                    ++sleepers_;
                    wake_.wait(lock, [&] {
                        const std::uint64_t now = generation_.load();
                        return now != seen && !(now & 1u);
                    });
                    --sleepers_;
                }
            }
        }
        seen = g;
        if (stop_.load(std::memory_order_relaxed)) return;
        users_.fetch_add(1);
        if (generation_.load() == g) work(self);
        users_.fetch_sub(1, std::memory_order_release);
    }
}

void ThreadPool::run(std::size_t count, std::size_t grain, Body body, void* context) {
    const std::size_t most = std::min<std::size_t>(4 * static_cast<std::size_t>(threads()), 64);
    const std::size_t parts = std::min(most, (count + std::max<std::size_t>(grain, 1) - 1) /
                                                 std::max<std::size_t>(grain, 1));
    publish(body, nullptr, context, count, static_cast<int>(std::max<std::size_t>(parts, 1)));
    for (int k = 0; done_.load(std::memory_order_acquire) != count; ++k) relax(k);
}

void ThreadPool::runTeam(TeamBody body, void* context) {
    // No worker is in a team body now (the last run waited for every one to
    // let go), so the parts start again from phase 0.
    for (PartState& p : part_) {
        p.taken.store(0, std::memory_order_relaxed);
        p.done.store(0, std::memory_order_relaxed);
    }
    teamOver_.store(false, std::memory_order_relaxed);
    publish(nullptr, body, context, 0, 1);
    // Every phase is done once the caller is through its own call; a worker
    // still in the body only finds parts taken, and one not yet in stays out.
    teamOver_.store(true);
    for (int k = 0; users_.load() != 0; ++k) relax(k);
}

int ThreadPool::parts() const { return std::min(threads(), kMaxParts); }

void ThreadPool::phase(std::uint64_t phase, int parts, int self, PartBody body, void* context) {
    // A thread reaches phase k only once phase k - 1 is done, so a part's
    // lines hold the tag of an earlier phase (not yet taken, or not yet
    // done, here), of phase k, or of a later one (then phase k is long done).
    const std::uint64_t tag = phase + 1;
    const int t = threads();
    // Takes part p unless another thread has; false once the phase is long
    // done. A tag is written only by a thread that saw the phase before it
    // done, so whoever reads it sees what that phase wrote.
    const auto take = [&](int p) {
        std::atomic<std::uint64_t>& taken = part_[p].taken;
        std::uint64_t x = taken.load(std::memory_order_acquire);
        if (x < tag && taken.compare_exchange_strong(x, tag, std::memory_order_acq_rel,
                                                     std::memory_order_acquire)) {
            body(context, p);
            // Sequentially consistent, like the sleepers' count: either this
            // thread sees a sleeper, or the sleeper sees the part done.
            part_[p].done.store(tag);
            if (phaseSleepers_.load() > 0) {
                { std::lock_guard<std::mutex> lock(mutex_); }
                phaseDone_.notify_all();
            }
            return true;
        }
        return x <= tag;
    };
    // Own parts first (self, self + t, ...); in a phase of more parts than
    // threads, then at once any part no thread has begun, so that the
    // parts even out what the threads' shares do not.
    for (int p = self; p < parts; p += t)
        if (!take(p)) return;
    if (parts > t)
        for (int q = 1; q <= parts; ++q)
            if (!take((self + q) % parts)) return;
    // Then wait for the others' parts, and now and then take those that no
    // thread has begun (a thread that comes late holds nothing up). A thread
    // that waited long (more threads than free cores: the one waited for
    // has none) sleeps until the phase is done; whoever finishes a part
    // then wakes it.
    const auto over = [&] {
        for (int p = 0; p < parts; ++p)
            if (part_[p].done.load(std::memory_order_acquire) < tag) return false;
        return true;
    };
    if (over()) return;
    const auto until = std::chrono::steady_clock::now() + kBarrierSpinTime;
    for (int k = 0; !over(); ++k) {
        if ((k & 15) == 15)
            for (int q = 1; q <= parts; ++q)
                if (!take((self + q) % parts)) return;
        relaxAtBarrier(k);
        if ((k & 63) == 63 && std::chrono::steady_clock::now() > until) {
            std::unique_lock<std::mutex> lock(mutex_);
            phaseSleepers_.fetch_add(1);
            phaseDone_.wait(lock, over);
            phaseSleepers_.fetch_sub(1);
        }
    }
}

void ThreadPool::publish(Body body, TeamBody team, void* context, std::size_t count, int parts) {
    generation_.fetch_add(1);  // odd: the fields are being written
    for (int k = 0; users_.load(std::memory_order_acquire) != 0; ++k) relax(k);
    body_ = body;
    team_ = team;
    context_ = context;
    count_ = count;
    parts_ = parts;
    claimed_.store(0, std::memory_order_relaxed);
    done_.store(0, std::memory_order_relaxed);
    bool sleeping;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        generation_.fetch_add(1);  // even: published
        sleeping = sleepers_ > 0;
    }
    if (sleeping) wake_.notify_all();
    users_.fetch_add(1);
    work(0);
    users_.fetch_sub(1, std::memory_order_release);
}

#endif  // TORVIK_KIT_THREADS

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
