// A small fixed pool of worker threads for the solver step's parallel loops.
//
// The pool is made once per scene, on the first step that asks for more than
// one thread, and then lives as long as the scene. A parallel loop cuts the
// range [0, count) into one part per thread (fewer for a short range); the
// calling thread works on parts too and returns once every part is done, so
// the loop is also a barrier. Nothing is
// allocated per loop: the body is passed as a function pointer and a context.
//
// Which thread runs which part depends on timing, so a loop body must give
// the same result whatever thread runs it: each part writes only its own
// slots.
//
// A team run is the other kind of dispatch: every thread runs the body once,
// and the body is a sequence of phases, each cut into the same number of
// parts. A phase begins once every part of the one before is done (a
// spinning barrier that looks at each part's own cache line). Thread t
// takes part t of each phase, so that it meets the same data phase after
// phase; done with it, it takes any part still free (at once where a phase
// has more parts than threads, after a short wait otherwise), so a thread
// that comes late (descheduled on a busy machine) holds nothing up unless
// it is inside a part. The solver's sub-steps are one
// team run, a phase per colour. Which thread runs a part depends on timing,
// so, as for a loop, a part must give the same result on any thread.
#ifndef TORVIK_KIT_THREAD_POOL_HPP
#define TORVIK_KIT_THREAD_POOL_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

// Where the standard library has no threads (mingw-w64's win32 thread model
// before GCC 13, WebAssembly built without pthreads) the pool runs every
// loop on the calling thread, and the step is the single-threaded one.
#if (defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)) || \
    (defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__))
#define TORVIK_KIT_THREADS 0
#else
#define TORVIK_KIT_THREADS 1
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace torvik::kit::detail {

class ThreadPool {
public:
    // threads >= 2: threads - 1 workers beside the calling thread.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const;

    using Body = void (*)(void* context, std::size_t begin, std::size_t end);
    // Runs body over [0, count) in parts of at least `grain` items, on all
    // threads, and returns when it has covered the whole range.
    void run(std::size_t count, std::size_t grain, Body body, void* context);

    using TeamBody = void (*)(void* context, int self);
    // Runs body(context, t) on each thread t that comes (the calling thread
    // is 0) and returns when every phase is done and no thread is in the
    // body any more. The body calls phase() for the same phases in the same
    // order on every thread.
    void runTeam(TeamBody body, void* context);
    // The parts of a phase unless it asks for others: threads(), at most
    // kMaxParts.
    int parts() const;
    static constexpr int kMaxParts = 24;
    using PartBody = void (*)(void* context, int part);
    // Within a team run: phase number `phase` (0, 1, 2, ... in each run) of
    // `parts` parts (1 to kMaxParts) as thread self sees it: runs
    // body(context, p) for its own parts (self, self + threads(), ...) and
    // for any part no other thread has taken, and returns once every part
    // of the phase is done; what was written in it is then seen by all.
    void phase(std::uint64_t phase, int parts, int self, PartBody body, void* context);

private:
#if TORVIK_KIT_THREADS
    void work(int self);
    void workerLoop(int self);
    // Writes the fields of a loop or team run while no worker holds one,
    // publishes it and takes part as thread 0.
    void publish(Body body, TeamBody team, void* context, std::size_t count, int parts);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int sleepers_ = 0;               // guarded by mutex_
    std::atomic<bool> stop_{false};  // published through generation_
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<std::uint64_t> claimed_{0};  // parts taken, one bit each
    std::atomic<std::size_t> done_{0};       // items finished
    std::atomic<int> users_{0};              // threads that hold the loop
    // The loop being run; written before generation_ is raised.
    Body body_ = nullptr;
    void* context_ = nullptr;
    std::size_t count_ = 0;
    int parts_ = 1;                      // equal parts of the range, at most 64
    TeamBody team_ = nullptr;            // set: a team run
    std::atomic<bool> teamOver_{false};  // no thread enters the body any more
    // The phases of a team run, part by part, each part on a cache line of
    // its own: the number + 1 of the last phase whose part p was taken, and
    // of the last one whose part p is done. Each thread thus writes lines
    // of its own (its own parts), and a barrier is a look at every part's
    // line, not a count that every thread adds to in turn.
    struct PartState {
        alignas(64) std::atomic<std::uint64_t> taken{0};
        alignas(64) std::atomic<std::uint64_t> done{0};
    };
    PartState part_[kMaxParts];
    std::condition_variable phaseDone_;
    std::atomic<int> phaseSleepers_{0};  // changed under mutex_
#endif
};

// The number of threads a setting asks for: 0 is one per core, at most 16
// (always 1 without threads).
int threadCount(int setting);

// f(begin, end) over [0, count): on the pool when there is one and the range
// is longer than one chunk, else on the calling thread in one call.
template <class F>
void parallelFor(ThreadPool* pool, std::size_t count, std::size_t grain, F&& f) {
    if (count == 0) return;
    if (pool == nullptr || count <= grain) {
        f(std::size_t{0}, count);
        return;
    }
    using Fn = typename std::remove_reference<F>::type;
    pool->run(
        count, grain, [](void* c, std::size_t b, std::size_t e) { (*static_cast<Fn*>(c))(b, e); },
        const_cast<void*>(static_cast<const void*>(&f)));
}

// A fixed share of [0, count) for thread self of threads: the shares cover
// the range once, in order, and differ by at most one item.
inline void shareOf(std::size_t count, int self, int threads, std::size_t& outBegin,
                    std::size_t& outEnd) {
    const std::size_t t = static_cast<std::size_t>(threads), k = static_cast<std::size_t>(self);
    outBegin = count / t * k + std::min(k, count % t);
    outEnd = outBegin + count / t + (k < count % t ? 1 : 0);
}

// A thread of a team run as its phases see it: the pool (null: the calling
// thread alone), its index and the number of the next phase.
struct TeamThread {
    ThreadPool* pool;
    int self;
    std::uint64_t next = 0;
};

// f(team thread) on every thread of the pool that comes, or once on the
// calling thread without one.
template <class F>
void runTeam(ThreadPool* pool, F&& f) {
    if (pool == nullptr) {
        TeamThread t{nullptr, 0};
        f(t);
        return;
    }
    using Fn = typename std::remove_reference<F>::type;
    std::pair<ThreadPool*, Fn*> run{pool, &f};
    pool->runTeam(
        [](void* c, int self) {
            auto* r = static_cast<std::pair<ThreadPool*, Fn*>*>(c);
            TeamThread t{r->first, self};
            (*r->second)(t);
        },
        &run);
}

// The next phase of a team run in `parts` parts (clamped to 1 ..
// ThreadPool::kMaxParts): f(part, parts) for the parts this thread takes
// (every part, f(0, 1), on the calling thread alone).
template <class F>
void phase(TeamThread& t, int parts, F&& f) {
    if (t.pool == nullptr) {
        f(0, 1);
        return;
    }
    using Fn = typename std::remove_reference<F>::type;
    const int n = std::clamp(parts, 1, ThreadPool::kMaxParts);
    std::pair<Fn*, int> run{&f, n};
    t.pool->phase(
        t.next++, n, t.self,
        [](void* c, int part) {
            auto* r = static_cast<std::pair<Fn*, int>*>(c);
            (*r->first)(part, r->second);
        },
        &run);
}

// The same in the pool's own number of parts (one per thread).
template <class F>
void phase(TeamThread& t, F&& f) {
    phase(t, t.pool == nullptr ? 1 : t.pool->parts(), std::forward<F>(f));
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_THREAD_POOL_HPP
