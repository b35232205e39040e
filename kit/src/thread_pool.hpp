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
// with its own index, and the threads meet at sync() between the phases of
// the body (a spinning barrier). The solver's sub-steps are one team run:
// each thread takes a fixed share of each colour, and a colour begins once
// every thread has finished the one before.
#ifndef TORVIK_KIT_THREAD_POOL_HPP
#define TORVIK_KIT_THREAD_POOL_HPP

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <type_traits>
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

    using TeamBody = void (*)(void* context, int self, int threads);
    // Runs body(context, t, threads()) once on each thread t (the calling
    // thread is 0) and returns when every thread has returned. The body may
    // call sync(), every thread the same number of times.
    void runTeam(TeamBody body, void* context);
    // Within a team run: returns once every thread of the team has called it
    // as often; what a thread wrote before is then seen by all.
    void sync();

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
    int parts_ = 1;            // equal parts of the range, at most 64
    TeamBody team_ = nullptr;  // set: a team run, one call per thread
    // The barrier of a team run, each on a cache line of its own: threads
    // arrived, and the number of barriers passed.
    alignas(64) std::atomic<int> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> passed_{0};
    std::condition_variable passedWake_;
    int barrierSleepers_ = 0;  // guarded by mutex_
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

// f(self, threads) once on every thread of the pool (threads >= 1), or once
// as (0, 1) on the calling thread without one; `pool` is then the team's
// pool for sync() (null: nothing to wait for).
template <class F>
void runTeam(ThreadPool* pool, F&& f) {
    if (pool == nullptr) {
        f(0, 1);
        return;
    }
    using Fn = typename std::remove_reference<F>::type;
    pool->runTeam([](void* c, int self, int threads) { (*static_cast<Fn*>(c))(self, threads); },
                  const_cast<void*>(static_cast<const void*>(&f)));
}

inline void sync(ThreadPool* pool) {
    if (pool != nullptr) pool->sync();
}

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_THREAD_POOL_HPP
