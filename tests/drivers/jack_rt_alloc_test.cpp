// While the JACK driver captures, no thread but the test's own allocates:
// neither JACK's process thread (the driver's copy into its FIFO) nor the
// driver's delivery thread (conversion, time record, the host's callback).
// The test binary puts its own malloc family in front of the C library's and
// counts calls from other threads while counting is on. Not in sanitizer
// builds, whose runtimes own malloc.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <thread>

#include "drivers/jack/jack_driver.h"
#include "tests/drivers/jack_test_support.h"

#if !defined(ECHOLAD_SANITIZED)

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
// relaxed, both: a switch and a statistic; the test reads the count after
// the threads it counts have been stopped and joined.
std::atomic<bool> g_counting{false};
std::atomic<long> g_foreignAllocations{0};
thread_local bool t_testThread = false;  // constant-initialised: no allocation to reach it

void Count() {
    if (!t_testThread && g_counting.load(std::memory_order_relaxed))
        g_foreignAllocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    Count();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    Count();
    return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
    Count();
    return __libc_realloc(p, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    Count();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12;  // ENOMEM
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
}

namespace echolad {
namespace {

TEST(JackRealTime, CapturingAllocatesNothingOnTheDriversThreads) {
    t_testThread = true;
    ECHOLAD_NEED_JACK();
    test::SignalClient signal;
    ASSERT_TRUE(signal.ok());
    test::DriverModule module("echolad_jack.so");
    IOpenASIO* driver = module.Create(kJackDriverClsid);
    ASSERT_NE(driver, nullptr);
    ASSERT_EQ(driver->init(nullptr), ASIOTrue);
    ASSERT_TRUE(signal.ConnectTo("echolad"));
    test::MiniHost host(1 << 17);
    ASSERT_EQ(host.Start(driver), ASE_OK);
    ASSERT_TRUE(host.WaitForFrames(8192, 10.0));  // past start-up
    g_counting.store(true, std::memory_order_relaxed);
    const uint64_t before = host.frames.load();
    // Count over a stretch of buffers, not of time: a busy machine delays them.
    EXPECT_TRUE(host.WaitForFrames(before + 16384, 30.0));
    const uint64_t during = host.frames.load() - before;
    g_counting.store(false, std::memory_order_relaxed);
    host.Stop();
    driver->Release();
    EXPECT_GT(during, 8192u);  // buffers did flow while counting
    EXPECT_EQ(g_foreignAllocations.load(), 0);
}

}  // namespace
}  // namespace echolad

#endif  // !ECHOLAD_SANITIZED
