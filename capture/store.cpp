// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/store.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <thread>

namespace echolad {

alignas(64) float ChannelRing[kChannelCount][kRingLength];
alignas(64) float BlockBuffers[kChannelCount * kChannelBlocksLength];
alignas(64) float InterleaveBuffer[kInterleaveLength];
alignas(64) Complex SpectrumAccumulators[kChannelCount * kAccumulatorPairs];

std::atomic<int32_t> RingWritePos{0};
std::atomic<int32_t> BlockIndex{0};
std::atomic<int32_t> AsioTickCounter{0};
int32_t TimerTickCounter = 0;
const int32_t AsioTickModulus = 196608;
const int32_t TimerTickModulus = 196608;
std::atomic<uint32_t> BlockPass[kBlockCount];
std::atomic<uint32_t> BlockConsumed[kBlockCount];
std::atomic<int32_t> IntakePassesUnderWay{0};
std::atomic<uint64_t> SkippedFrames{0};
std::atomic<uint64_t> RepeatedFrames{0};
std::atomic<uint64_t> LateCycles{0};

void WaitForIntakeIdle() noexcept {
    // Sequentially consistent: this load and the caller's flag store are in one
    // total order with the intake's increment and its guard load (see store.h).
    while (IntakePassesUnderWay.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

namespace {

// Writes the value already there into one element of every page.
void TouchPages(float* data, std::size_t count) noexcept {
    constexpr std::size_t kStep = 4096 / sizeof(float);
    for (std::size_t i = 0; i < count; i += kStep) {
        volatile float* element = data + i;
        *element = *element;
    }
}

}  // namespace

void PrefaultCaptureStore() noexcept {
    TouchPages(&ChannelRing[0][0], sizeof ChannelRing / sizeof(float));
    TouchPages(BlockBuffers, std::size(BlockBuffers));
    TouchPages(InterleaveBuffer, std::size(InterleaveBuffer));
    TouchPages(&SpectrumAccumulators[0].re, 2 * std::size(SpectrumAccumulators));
}

void ResetCaptureStore() {
    // Relaxed: tests call this with no other thread touching the store.
    for (auto& ring : ChannelRing) std::fill(std::begin(ring), std::end(ring), 0.0f);
    std::fill(std::begin(BlockBuffers), std::end(BlockBuffers), 0.0f);
    std::fill(std::begin(InterleaveBuffer), std::end(InterleaveBuffer), 0.0f);
    std::fill(std::begin(SpectrumAccumulators), std::end(SpectrumAccumulators),
              Complex{0.0f, 0.0f});
    RingWritePos.store(0, std::memory_order_relaxed);
    SkippedFrames.store(0, std::memory_order_relaxed);
    RepeatedFrames.store(0, std::memory_order_relaxed);
    LateCycles.store(0, std::memory_order_relaxed);
    BlockIndex.store(0, std::memory_order_relaxed);
    AsioTickCounter.store(0, std::memory_order_relaxed);
    TimerTickCounter = 0;
    for (auto& p : BlockPass) p.store(0, std::memory_order_relaxed);
    for (auto& p : BlockConsumed) p.store(0, std::memory_order_relaxed);
}

}  // namespace echolad
