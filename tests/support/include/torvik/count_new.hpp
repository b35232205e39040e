// Counts every operator new of the program (the peers' malloc is not
// counted). Include it in exactly one source file of a program: it defines
// the global operator new and delete.
#ifndef TORVIK_SUPPORT_COUNT_NEW_HPP
#define TORVIK_SUPPORT_COUNT_NEW_HPP

#include <atomic>
#include <cstdlib>
#include <new>

namespace torvik::support {
inline std::atomic<long> allocations{0};
}  // namespace torvik::support

void* operator new(std::size_t size) {
    torvik::support::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// GCC takes the free() of a pointer from this operator new for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // TORVIK_SUPPORT_COUNT_NEW_HPP
