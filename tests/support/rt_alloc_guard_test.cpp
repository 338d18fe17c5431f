// SPDX-License-Identifier: GPL-3.0-or-later
// The allocation guard itself: every allocator a real-time path could reach
// is seen on a watched thread, nothing is seen on a thread it does not watch.
#include "tests/support/rt_alloc_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <thread>

namespace echolad::test {
namespace {

// Keeps the compiler from dropping an allocation whose result goes unused.
void* volatile gSink = nullptr;

struct alignas(64) Wide {
    float lanes[16];
};

struct Allocator {
    const char* name;
    std::function<void()> allocateAndRelease;
};

const Allocator kAllocators[] = {
    {"malloc",
     [] {
         gSink = std::malloc(24);
         std::free(gSink);
     }},
    {"calloc",
     [] {
         gSink = std::calloc(3, 8);
         std::free(gSink);
     }},
    {"realloc",
     [] {
         gSink = std::realloc(nullptr, 24);
         std::free(gSink);
     }},
    {"aligned_alloc",
     [] {
         gSink = std::aligned_alloc(64, 128);
         std::free(gSink);
     }},
    {"posix_memalign",
     [] {
         void* p = nullptr;
         if (posix_memalign(&p, 64, 128) == 0) gSink = p;
         std::free(p);
     }},
    {"new",
     [] {
         gSink = new int(1);
         delete static_cast<int*>(gSink);
     }},
    {"new[]",
     [] {
         gSink = new int[4];
         delete[] static_cast<int*>(gSink);
     }},
    {"new nothrow",
     [] {
         gSink = new (std::nothrow) int(1);
         delete static_cast<int*>(gSink);
     }},
    {"aligned new",
     [] {
         gSink = new Wide();
         delete static_cast<Wide*>(gSink);
     }},
    {"aligned new[]",
     [] {
         gSink = new Wide[2];
         delete[] static_cast<Wide*>(gSink);
     }},
    {"aligned new nothrow",
     [] {
         gSink = new (std::nothrow) Wide();
         delete static_cast<Wide*>(gSink);
     }},
};

TEST(RealTimeAllocationGuard, SeesEveryAllocatorOnTheWatchedThread) {
    for (const Allocator& a : kAllocators) {
        SCOPED_TRACE(a.name);
        long counted = -1;
        EXPECT_NONFATAL_FAILURE(
            {
                RealTimeAllocationGuard guard;
                a.allocateAndRelease();
                counted = guard.Close();
            },
            "allocation(s) on a real-time thread");
        EXPECT_GE(counted, 1);
    }
}

// Starts a thread that waits for the go, then allocates (a thread's start
// allocates on the starting thread: it must happen before the guard opens).
class Allocating {
  public:
    explicit Allocating(bool marked)
        : thread_([this, marked] {
              while (!go_.load()) std::this_thread::yield();
              if (marked) {
                  RealTimeThreadMark mark;
                  kAllocators[0].allocateAndRelease();
              } else {
                  kAllocators[0].allocateAndRelease();
              }
          }) {}
    void Run() {
        go_ = true;
        thread_.join();
    }

  private:
    std::atomic<bool> go_{false};
    std::thread thread_;
};

TEST(RealTimeAllocationGuard, WatchesTheThreadsItWasAskedTo) {
    using Threads = RealTimeAllocationGuard::Threads;
    constexpr const char* kFailure = "allocation(s) on a real-time thread";
    {
        Allocating unmarked(false);
        RealTimeAllocationGuard guard;  // this thread and marked ones only
        unmarked.Run();
        EXPECT_EQ(guard.Close(), 0);
    }
    {
        Allocating marked(true);
        EXPECT_NONFATAL_FAILURE(
            {
                RealTimeAllocationGuard guard;
                marked.Run();
                guard.Close();
            },
            kFailure);
    }
    {
        Allocating unmarked(false);
        EXPECT_NONFATAL_FAILURE(
            {
                RealTimeAllocationGuard guard(Threads::kEveryOtherThread);
                unmarked.Run();
                guard.Close();
            },
            kFailure);
    }
    {
        RealTimeAllocationGuard guard(Threads::kEveryOtherThread);
        kAllocators[0].allocateAndRelease();  // the guard's own thread
        EXPECT_EQ(guard.Close(), 0);
    }
    EXPECT_NONFATAL_FAILURE(
        {
            RealTimeAllocationGuard guard(Threads::kEveryThread);
            kAllocators[0].allocateAndRelease();
            guard.Close();
        },
        kFailure);
    {
        // Closed: nothing is watched.
        RealTimeThreadMark mark;
        kAllocators[0].allocateAndRelease();
    }
}

}  // namespace
}  // namespace echolad::test
