// SPDX-License-Identifier: GPL-3.0-or-later
// LastBufferTime: the sample position and system time of the last buffer a
// driver delivered, kept for getSamplePosition, which the host may call on
// the driver's own thread (inside a buffer switch) or on its window thread.
// The pair goes through a SeqLock, so a reader always gets the position and
// the time of one and the same buffer.
//
// Threads:
//   Clear   - the window thread while no thread delivers (start, before the
//             delivering thread is made or told to deliver; that hand-over
//             orders the store before the thread's own).
//   Publish - the delivering thread, once per buffer. Real-time safe.
//   Load, Answer - any thread. Real-time safe (see platform/seqlock.h).
#pragma once

#include <cstdint>

#include "capture/asio.h"
#include "platform/seqlock.h"

namespace echolad {

// A buffer's first sample position and the system time (ns of
// CLOCK_MONOTONIC) it was delivered at.
struct BufferTime {
    int64_t samplePosition = 0;
    int64_t systemNanos = 0;
    int64_t delivered = 0;  // 1 after a Publish; a whole word, so the record has no padding
};

class LastBufferTime {
  public:
    void Clear() noexcept { record_.Store(BufferTime{}); }

    void Publish(int64_t samplePosition, int64_t systemNanos) noexcept {
        record_.Store(BufferTime{samplePosition, systemNanos, 1});
    }

    // The last published pair; all zeros before the first Publish after a Clear.
    BufferTime Load() const noexcept { return record_.Load(); }

    // getSamplePosition's answer: ASE_SPNotAdvancing (outputs untouched)
    // until a buffer was delivered, then ASE_OK with the last pair filled in
    // where the pointers are not null.
    ASIOError Answer(ASIOSamples* samplePosition, ASIOTimeStamp* systemTime) const noexcept {
        const BufferTime last = record_.Load();
        if (last.delivered == 0) return ASE_SPNotAdvancing;
        if (samplePosition != nullptr) *samplePosition = AsioFromInt64(last.samplePosition);
        if (systemTime != nullptr) *systemTime = AsioFromInt64(last.systemNanos);
        return ASE_OK;
    }

  private:
    SeqLock<BufferTime> record_;
};

}  // namespace echolad
