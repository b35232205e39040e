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
#ifndef TORVIK_KIT_THREAD_POOL_HPP
#define TORVIK_KIT_THREAD_POOL_HPP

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

private:
#if TORVIK_KIT_THREADS
    void work(int self);
    void workerLoop(int self);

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
    int parts_ = 1;  // equal parts of the range, at most 64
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

}  // namespace torvik::kit::detail

#endif  // TORVIK_KIT_THREAD_POOL_HPP
