// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/rt_alloc_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

enum Watch : int { kClosed, kMarkedThreads, kEveryThread, kEveryOtherThread };

// Relaxed, all three: a switch and two statistics. A watched thread may see
// the switch a moment late, as any thread started by the test may; the
// counts are read on the guard's thread after the watched section, whose
// threads the test has stopped or waited for.
std::atomic<int> gWatch{kClosed};
std::atomic<long> gAllocations{0};
std::atomic<std::size_t> gFirstSize{0};

// Constant-initialised and in the executable's static TLS block: reading
// them never allocates, not even on a thread's first allocation.
__attribute__((tls_model("initial-exec"))) thread_local int t_realTimeMarks = 0;
__attribute__((tls_model("initial-exec"))) thread_local bool t_exempt = false;

void Count(std::size_t size) {
    const int watch = gWatch.load(std::memory_order_relaxed);
    if (watch == kClosed || t_exempt) return;
    if (t_realTimeMarks == 0 && watch != kEveryThread && watch != kEveryOtherThread) return;
    if (gAllocations.fetch_add(1, std::memory_order_relaxed) == 0)
        gFirstSize.store(size, std::memory_order_relaxed);
}

}  // namespace

#if defined(ECHOLAD_SANITIZED)

// The sanitizer's allocator calls these for every allocation and release it
// serves: the malloc family and operator new alike.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));

namespace {
void MallocHook(const volatile void*, std::size_t size) {
    Count(size);
}
void FreeHook(const volatile void*) {}
const int gHooksInstalled = __sanitizer_install_malloc_and_free_hooks(MallocHook, FreeHook);
}  // namespace

#if defined(__SANITIZE_THREAD__)
// ThreadSanitizer calls the hook from malloc, calloc, realloc and operator
// new but not from its aligned C allocators: count those here, in front of
// its own.
extern "C" {
void* __interceptor_aligned_alloc(std::size_t alignment, std::size_t size);
void* __interceptor_memalign(std::size_t alignment, std::size_t size);
int __interceptor_posix_memalign(void** out, std::size_t alignment, std::size_t size);
void* __interceptor_valloc(std::size_t size);

void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count(size);
    return __interceptor_aligned_alloc(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count(size);
    return __interceptor_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count(size);
    return __interceptor_posix_memalign(out, alignment, size);
}
void* valloc(std::size_t size) {
    Count(size);
    return __interceptor_valloc(size);
}
}
#endif  // __SANITIZE_THREAD__

#else  // the counting allocator in front of the C library's

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void* __libc_valloc(std::size_t size);

void* malloc(std::size_t size) {
    Count(size);
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Count(count * size);
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    Count(size);
    return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count(size);
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count(size);
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) return 12;  // ENOMEM
    *out = p;
    return 0;
}
void* valloc(std::size_t size) {
    Count(size);
    return __libc_valloc(size);
}
}

namespace {
void* NewBlock(std::size_t size, std::size_t alignment) noexcept {
    Count(size);
    if (size == 0) size = 1;
    return alignment > alignof(std::max_align_t) ? __libc_memalign(alignment, size)
                                                 : __libc_malloc(size);
}
void* NewOrThrow(std::size_t size, std::size_t alignment) {
    void* p = NewBlock(size, alignment);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace

void* operator new(std::size_t size) {
    return NewOrThrow(size, 0);
}
void* operator new[](std::size_t size) {
    return NewOrThrow(size, 0);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return NewBlock(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return NewBlock(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return NewOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return NewOrThrow(size, static_cast<std::size_t>(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return NewBlock(size, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

#endif  // ECHOLAD_SANITIZED

namespace echolad::test {

RealTimeThreadMark::RealTimeThreadMark() {
    ++t_realTimeMarks;
}
RealTimeThreadMark::~RealTimeThreadMark() {
    --t_realTimeMarks;
}

RealTimeAllocationGuard::RealTimeAllocationGuard(Threads threads) : threads_(threads) {
    const int before = gWatch.load(std::memory_order_relaxed);
    EXPECT_EQ(before, kClosed) << "one allocation guard at a time";
    gAllocations.store(0, std::memory_order_relaxed);
    gFirstSize.store(0, std::memory_order_relaxed);
    switch (threads_) {
        case Threads::kThisThread:
            ++t_realTimeMarks;
            gWatch.store(kMarkedThreads, std::memory_order_relaxed);
            break;
        case Threads::kEveryThread:
            gWatch.store(kEveryThread, std::memory_order_relaxed);
            break;
        case Threads::kEveryOtherThread:
            t_exempt = true;
            gWatch.store(kEveryOtherThread, std::memory_order_relaxed);
            break;
    }
}

RealTimeAllocationGuard::~RealTimeAllocationGuard() {
    if (open_) Close();
}

long RealTimeAllocationGuard::Close() {
    if (!open_) return gAllocations.load(std::memory_order_relaxed);
    gWatch.store(kClosed, std::memory_order_relaxed);
    if (threads_ == Threads::kThisThread) --t_realTimeMarks;
    t_exempt = false;
    open_ = false;
    const long allocations = gAllocations.load(std::memory_order_relaxed);
    if (allocations != 0)
        ADD_FAILURE() << allocations << " allocation(s) on a real-time thread, the first of "
                      << gFirstSize.load(std::memory_order_relaxed) << " bytes";
    return allocations;
}

}  // namespace echolad::test
