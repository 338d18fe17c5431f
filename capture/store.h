// SPDX-License-Identifier: GPL-3.0-or-later
// The process-wide capture store: fixed arrays of captured signal and the
// counters that tie the driver's buffer rhythm to the window's drawing.
// Allocated once (static storage, about 40 MB, zero at start), never resized.
//
// Threads:
//   writer  - the intake (CaptureControl::ProcessBuffer, capture/intake.cpp),
//             on the driver's thread under direct processing or on the GUI
//             thread when the driver defers;
//   readers - the GUI thread: block analysis, fragment capture, the sync
//             clock.
// TimerTickCounter is the GUI thread's alone (display/timer_counter.h computes
// it). Nothing here locks. The index rules below are the contract between writer
// and readers; block hand-over is published through BlockPass (see below) and
// the posted WM_BLOCK_READY message.
//
// Channels are 0..7 in every index (channel c is input channel c + 1).
#pragma once

#include <atomic>
#include <cstdint>

#include "dsp/complex.h"
#include "shared_state/channel_count.h"

namespace echolad {

// ChannelRing: ring c, positions 0..kRingLastPosition inclusive are in use;
// the tail of each ring (8192 elements) is never written or read.
inline constexpr int32_t kRingLastPosition = 1048576;
inline constexpr int32_t kRingPositions = kRingLastPosition + 1;  // 1048577
inline constexpr int32_t kRingLength = 1048576 + 8193;

// BlockBuffers: 8 channels x 8 blocks x 8193 elements, channel-major.
inline constexpr int32_t kBlockCount = 8;
inline constexpr int32_t kBlockLength = 8193;
inline constexpr int32_t kChannelBlocksLength = kBlockCount * kBlockLength;  // 65544
inline constexpr int32_t kMaxBufferFrames = 8192;  // largest buffer the store admits

inline constexpr int32_t kInterleaveLength = 65537;  // 8 x 8192 values used
inline constexpr int32_t kAccumulatorPairs = 65537;  // per channel

alignas(64) extern float ChannelRing[kChannelCount][kRingLength];
alignas(64) extern float BlockBuffers[kChannelCount * kChannelBlocksLength];
alignas(64) extern float InterleaveBuffer[kInterleaveLength];
alignas(64) extern Complex SpectrumAccumulators[kChannelCount * kAccumulatorPairs];

// Element 0 of block b of channel c: flat index c x 65544 + b x 8193.
inline float* BlockRow(int c, int b) noexcept {
    return &BlockBuffers[c * kChannelBlocksLength + b * kBlockLength];
}
inline Complex* AccumulatorRow(int c) noexcept {
    return &SpectrumAccumulators[c * kAccumulatorPairs];
}

// Counters. Each the intake writes is one 32-bit atomic; the rules of each
// say who writes it.
// RingWritePos: 0..1048576; +1 per sample frame, 0 after passing 1048576. Intake only.
extern std::atomic<int32_t> RingWritePos;
// BlockIndex: 0..7; +1 per intake pass, 0 on reaching 8. Intake only.
extern std::atomic<int32_t> BlockIndex;
// AsioTickCounter: +1024 per intake pass, 0 when at or above AsioTickModulus;
// also reset by the sync-counter reset on the GUI thread.
extern std::atomic<int32_t> AsioTickCounter;
// TimerTickCounter: the sync clock's timer counter, computed by its 1 ms rule
// when it is read and reset with AsioTickCounter (display/timer_counter.h).
// GUI thread only.
extern int32_t TimerTickCounter;
// The two moduli are separate variables of the same value; counters compare
// against the variable, never a literal.
extern const int32_t AsioTickModulus;   // 196608 = 192 x 1024
extern const int32_t TimerTickModulus;  // 196608

// The counter step of the intake (AsioTickCounter, +1024): counter += step,
// then 0 when at or above modulus (the excess is dropped). One
// compare-and-swap, so a reset stored by the GUI thread between the load and
// the update is never undone: the step is applied to the reset value instead.
// Lock-free, never blocks; any thread. Relaxed: the counter publishes no other
// data.
inline void AdvanceTickCounter(std::atomic<int32_t>& counter, int32_t step,
                               int32_t modulus) noexcept {
    int32_t current = counter.load(std::memory_order_relaxed);
    int32_t next = 0;
    do {
        next = current + step;
        if (next >= modulus) next = 0;
    } while (!counter.compare_exchange_weak(current, next, std::memory_order_relaxed));
}

// SkippedFrames: frames the driver's sample positions passed over inside a
// running capture (a driver xrun, a driver FIFO overrun): the gap between one
// buffer's position plus its size and the next buffer's position, counted by
// the intake for buffers that carry their own time record; across a source
// that restarted (kSourceRestarted: a server outage) the outage's duration at
// the buffers' rate, from their system times. Grows, except that a jump
// followed by a time that does not move on is taken back (LateCycles).
// Written by the intake, read by the GUI thread (Relaxed: a statistic).
extern std::atomic<uint64_t> SkippedFrames;

// RepeatedFrames: frames of a buffer whose sample position did not move on
// past the previous buffer's end (at most a buffer back: the source's time
// came again, a period delivered twice). Right after a jump counted in
// SkippedFrames the jump is taken back instead, as far as the two overlap,
// and LateCycles counts one: the earlier buffer was late and read a later
// time than its own; whether its data were its own period's or the next
// one's, the program cannot see (docs/drivers.md). Both only grow. Written by
// the intake, read by the GUI thread (Relaxed: statistics).
extern std::atomic<uint64_t> RepeatedFrames;
extern std::atomic<uint64_t> LateCycles;

// Block hand-over. The intake numbers its passes (1, 2, ...). After writing
// block b it stores the pass number into BlockPass[b] with release order and
// posts WM_BLOCK_READY carrying b and the pass number; the analysis loads
// BlockPass[b] with acquire order and reads the block only when the stamp is
// still the posted pass (a GUI thread more than seven blocks behind sees a newer
// stamp: the block was refilled, so it is skipped and counted). After clearing
// the block the analysis stores the pass into BlockConsumed[b] with release
// order; the intake loads it with acquire order before it writes block b again,
// so the clearing happens-before the next fill.
extern std::atomic<uint32_t> BlockPass[kBlockCount];
extern std::atomic<uint32_t> BlockConsumed[kBlockCount];

// The window's side of the hand-over: gives block b back once the message of
// `pass` has been taken, analysed or not (paused, closing). The intake never
// refills a block that is still held: a pass that finds its block held goes to
// the rings and the recording only, and is not posted. GUI thread.
inline void ReleaseBlock(intptr_t b, uint32_t pass) noexcept {
    if (b < 0 || b >= kBlockCount) return;
    // Acquire: the message still names the block's last fill. Release: the
    // reads and clearing of the block happen-before the intake's next fill.
    if (BlockPass[b].load(std::memory_order_acquire) == pass)
        BlockConsumed[b].store(pass, std::memory_order_release);
}

// Intake passes under way. The intake adds one before it tests its guard
// flags (ClosingFlag and FragmentHoldOff, shared_state/view_state.h) and takes
// it away when the pass is done. A GUI-thread action that raises a guard flag with sequentially
// consistent order and then runs WaitForIntakeIdle knows that no pass is still
// writing the store and that every later pass sees the flag.
extern std::atomic<int32_t> IntakePassesUnderWay;

// Spins (yielding) until no intake pass is under way. GUI thread; a pass
// takes microseconds, so this never waits long. Acquire: the store writes of
// the passes that ended happen-before the caller's reads.
void WaitForIntakeIdle() noexcept;

// Private window messages, always posted to the main window.
inline constexpr uint32_t WM_DRIVER_EVENT = 0x0A74;  // wParam a DriverEvent, lParam half index or 0
inline constexpr uint32_t WM_BLOCK_READY =
    0x0A75;  // wParam first word of samplePosition, lParam BlockIndex

// The kinds of WM_DRIVER_EVENT, carried in its wParam. The driver callbacks
// post them (capture/intake.cpp); the window's OnDriverEvent decodes them.
enum class DriverEvent : uintptr_t {
    ResetRequest = 0,            // the driver asks to be reset; lParam 0
    DeferredBuffer = 1,          // a deferred buffer without time information; lParam the half
    DeferredTimeInfoBuffer = 2,  // a deferred buffer whose time record was copied; lParam the half
    LatenciesChanged = 3,        // the driver's latencies changed; lParam 0
};

// Maps every page of the buffers (they start zero, untouched, in static
// storage), so the intake's first pass takes no page faults on the driver
// thread. Program start, GUI thread, before any capture; allocates nothing and
// changes no value.
void PrefaultCaptureStore() noexcept;

// Puts the counters, flags and every buffer back to zero. Tests only, with no
// capture running.
void ResetCaptureStore();

}  // namespace echolad
