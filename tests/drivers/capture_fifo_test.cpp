// SPDX-License-Identifier: GPL-3.0-or-later
// CaptureFifo: all-or-nothing writes, overrun counting, wrap-around, stamps,
// and a two-thread race (run under TSan with the "threads" label).
#include "drivers/common/capture_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace echolad {
namespace {

// Writes `frames` frames whose channel c holds position * 8 + c.
bool WriteCounting(BasicCaptureFifo<int32_t>& fifo, uint64_t position, uint32_t frames,
                   uint32_t frameTime = 0) {
    std::vector<int32_t> data[3];
    const int32_t* rows[3];
    for (int c = 0; c < 3; ++c) {
        data[c].resize(frames);
        for (uint32_t i = 0; i < frames; ++i)
            data[c][i] = static_cast<int32_t>((position + i) * 8 + c);
        rows[c] = data[c].data();
    }
    return fifo.Write(rows, frames, CycleStamp{0, frameTime, 0});
}

TEST(CaptureFifo, FullWritesAreRefusedWholeAndCounted) {
    BasicCaptureFifo<int32_t> fifo(3, 100);
    ASSERT_EQ(fifo.CapacityFrames(), 128u);
    EXPECT_TRUE(WriteCounting(fifo, 0, 100));
    EXPECT_FALSE(WriteCounting(fifo, 100, 29));  // 28 free
    EXPECT_EQ(fifo.Overruns(), 1u);
    EXPECT_EQ(fifo.ReadableFrames(), 100u);
    EXPECT_TRUE(WriteCounting(fifo, 100, 28));
    EXPECT_EQ(fifo.WritableFrames(), 0u);
    EXPECT_FALSE(fifo.HasRoom(1));
    EXPECT_EQ(fifo.Overruns(), 1u);  // HasRoom does not count
}

TEST(CaptureFifo, ReadsAcrossTheWrapInTwoPiecesAndKeepsOrder) {
    BasicCaptureFifo<int32_t> fifo(3, 64);
    uint64_t written = 0, read = 0;
    for (int round = 0; round < 20; ++round) {
        const uint32_t n = 17 + round % 13;
        ASSERT_TRUE(WriteCounting(fifo, written, n));
        written += n;
        const auto take = static_cast<uint32_t>(fifo.ReadableFrames());
        std::vector<int32_t> out[3];
        for (auto& o : out) o.assign(take, -1);
        fifo.Read(take, [&](int c, uint32_t offset, const int32_t* d, uint32_t count) {
            for (uint32_t i = 0; i < count; ++i) out[c][offset + i] = d[i];
        });
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < take; ++i)
                ASSERT_EQ(out[c][i], static_cast<int32_t>((read + i) * 8 + c));
        read += take;
    }
    EXPECT_EQ(fifo.ReadPosition(), written);
}

TEST(CaptureFifo, StampsTellTheWriteOfEveryPositionAndDiscardEmpties) {
    BasicCaptureFifo<int32_t> fifo(3, 1024);
    ASSERT_TRUE(WriteCounting(fifo, 0, 100, 5000));
    ASSERT_TRUE(WriteCounting(fifo, 100, 50, 7000));  // a jump in frame time (an xrun)
    ASSERT_TRUE(WriteCounting(fifo, 150, 10, 7050));
    EXPECT_EQ(fifo.StampAt(0).frameTime, 5000u);
    EXPECT_EQ(fifo.StampAt(99).frameTime, 5000u);
    EXPECT_EQ(fifo.StampAt(100).frameTime, 7000u);
    EXPECT_EQ(fifo.StampAt(100).position, 100u);
    EXPECT_EQ(fifo.StampAt(159).frameTime, 7050u);
    fifo.Read(120, [](int, uint32_t, const int32_t*, uint32_t) {});
    EXPECT_EQ(fifo.StampAt(120).frameTime, 7000u);  // still known after the read
    fifo.Discard();
    EXPECT_EQ(fifo.ReadableFrames(), 0u);
    ASSERT_TRUE(WriteCounting(fifo, 160, 10, 9000));
    EXPECT_EQ(fifo.StampAt(160).frameTime, 9000u);
}

TEST(CaptureFifo, NullChannelsReadAsSilence) {
    BasicCaptureFifo<float> fifo(2, 64);
    const float ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const float* rows[2] = {ones, nullptr};
    ASSERT_TRUE(fifo.Write(rows, 8, {}));
    float sum[2] = {0, 0};
    fifo.Read(8, [&](int c, uint32_t, const float* d, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) sum[c] += d[i];
    });
    EXPECT_EQ(sum[0], 8.0f);
    EXPECT_EQ(sum[1], 0.0f);
}

// A producer writing periods of changing sizes and a consumer reading chunks
// of another size: every frame arrives once, in order, with a stamp that
// matches the write it came in; overruns are counted, never torn.
TEST(CaptureFifo, TwoThreadRace) {
    BasicCaptureFifo<int32_t> fifo(3, 4096);
    constexpr uint64_t kTotal = 2'000'000;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        uint64_t position = 0;
        uint32_t cycle = 0;
        std::vector<int32_t> data[3];
        for (auto& d : data) d.resize(512);
        while (position < kTotal) {
            const auto n = static_cast<uint32_t>(
                std::min<uint64_t>(64u << (cycle++ % 4), kTotal - position));  // 64..512
            const int32_t* rows[3];
            for (int c = 0; c < 3; ++c) {
                for (uint32_t i = 0; i < n; ++i)
                    data[c][i] = static_cast<int32_t>((position + i) * 8 + c);
                rows[c] = data[c].data();
            }
            // The frame time carries the stream position, so the consumer can check stamps.
            if (fifo.Write(rows, n, CycleStamp{0, static_cast<uint32_t>(position), 0})) {
                position += n;
            } else {
                std::this_thread::yield();
            }
        }
        done.store(true, std::memory_order_release);
    });
    uint64_t expected = 0;
    uint64_t reads = 0;
    bool ok = true;
    while (expected < kTotal && ok) {
        const uint64_t ready = fifo.ReadableFrames();
        if (ready < 300 && !done.load(std::memory_order_acquire)) continue;
        const auto take =
            static_cast<uint32_t>(std::min<uint64_t>({ready, 300, kTotal - expected}));
        if (take == 0) continue;
        const CycleStamp stamp = fifo.StampAt(fifo.ReadPosition());
        if (stamp.position > expected || stamp.frameTime != static_cast<uint32_t>(stamp.position))
            ok = false;
        fifo.Read(take, [&](int c, uint32_t offset, const int32_t* d, uint32_t n) {
            for (uint32_t i = 0; i < n; ++i)
                if (d[i] != static_cast<int32_t>((expected + offset + i) * 8 + c)) ok = false;
        });
        expected += take;
        // Now and then the consumer falls behind, so the producer meets a full FIFO.
        if (++reads % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    producer.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(expected, kTotal);
    EXPECT_GT(fifo.Overruns(), 0u);  // the producer outran the consumer at times
}

}  // namespace
}  // namespace echolad
