// SPDX-License-Identifier: GPL-3.0-or-later
// The real-time allocation guard of the tests: while a guard is open, every
// allocation made on a thread it watches (malloc, calloc, realloc, the
// aligned C allocators, and every form of operator new, aligned ones
// included) is counted, and closing the guard fails the running test if
// anything was allocated there.
//
// A test binary that links echolad_rt_alloc_guard gets the counting
// allocator: in a normal build its own malloc family and operator new in
// front of the C library's; in a sanitizer build the sanitizer's allocation
// hook (the sanitizer owns malloc there).
//
// Threads: a guard is opened and closed on one thread (the test's), one
// guard at a time. The counting itself is safe on any thread and allocates
// nothing.
#pragma once

#include <cstddef>

namespace echolad::test {

// Marks the calling thread as real-time while the mark lives: for threads the
// test starts itself. Marks nest.
class RealTimeThreadMark {
  public:
    RealTimeThreadMark();
    ~RealTimeThreadMark();
    RealTimeThreadMark(const RealTimeThreadMark&) = delete;
    RealTimeThreadMark& operator=(const RealTimeThreadMark&) = delete;
};

class RealTimeAllocationGuard {
  public:
    enum class Threads {
        kThisThread,        // the guard's own thread, and threads marked real-time
        kEveryThread,       // every thread of the process
        kEveryOtherThread,  // every thread but the guard's own (threads the
                            // test cannot mark: a driver's, a server's)
    };

    explicit RealTimeAllocationGuard(Threads threads = Threads::kThisThread);
    ~RealTimeAllocationGuard();  // Close(), unless already closed
    RealTimeAllocationGuard(const RealTimeAllocationGuard&) = delete;
    RealTimeAllocationGuard& operator=(const RealTimeAllocationGuard&) = delete;

    // Stops counting; a test failure if anything was allocated on a watched
    // thread since the guard opened. Returns the number of allocations.
    long Close();

  private:
    Threads threads_;
    bool open_ = true;
};

}  // namespace echolad::test
