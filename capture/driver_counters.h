// SPDX-License-Identifier: GPL-3.0-or-later
// The counters the JACK and the WAV-file drivers report through future().
//
// Threads: the drivers' threads add to their own atomics (relaxed, with
// StoreMax for the maxima); future() copies them into a DriverCounters on the
// window thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace echolad {

// future() selector under which both drivers fill a DriverCounters record
// (opt points at it); the answer is ASE_SUCCESS.
inline constexpr int32_t kFutureGetDriverCounters = 0x45434C01;

struct DriverCounters {
    uint64_t buffersDelivered = 0;  // bufferSwitchTimeInfo calls
    uint64_t fifoOverruns = 0;      // producer found the FIFO full: that period is lost
    uint64_t underruns = 0;         // WAV file: a period came with no samples ready
    uint64_t xruns = 0;             // JACK: the server's xrun reports
    uint64_t processCycles = 0;     // JACK: process callbacks while capturing
    // JACK, with its process timing switched on (kFutureJackProcessTiming),
    // otherwise 0: thread CPU time in those callbacks.
    uint64_t processCpuNanosTotal = 0;
    uint64_t processCpuNanosMax = 0;
    uint64_t latencyNanosTotal = 0;  // JACK: from the process callback of a buffer's last
    uint64_t latencyNanosMax = 0;    //   frame to the start of the host's intake pass
    uint64_t intakeNanosTotal = 0;   // time spent inside the host's bufferSwitchTimeInfo
    uint64_t intakeNanosMax = 0;
};

// Raises target to value when value is larger. Any thread; real-time safe.
inline void StoreMax(std::atomic<uint64_t>& target, uint64_t value) noexcept {
    // Relaxed: a statistic; only its own value matters.
    uint64_t seen = target.load(std::memory_order_relaxed);
    while (value > seen && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace echolad
