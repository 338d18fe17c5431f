#include "tests/dsp/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
// relaxed: a statistic read by the same thread that allocates.
std::atomic<long> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace echolad::test {
long AllocationCount() {
    return g_allocations.load(std::memory_order_relaxed);
}
}  // namespace echolad::test
