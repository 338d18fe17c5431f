// SPDX-License-Identifier: GPL-3.0-or-later
// CaptureFifo: the lock-free single-producer/single-consumer FIFO between a
// driver's producer thread and its delivery thread (the WAV-file driver's
// reader thread, int32 samples; CaptureFifo itself holds floats).
//
// It holds planar frames of a fixed number of channels, plus one small
// "cycle stamp" per producer write that says which source frame time and which
// wall-clock instant the first frame of that write belongs to, so that the
// consumer can put a time record on buffers whose size differs from the
// producer's writes.
//
// Threads:
//   constructor, destructor  - control thread; allocate / free; no producer or
//                              consumer may run at the same time.
//   Write, WritableFrames, HasRoom
//                            - the one producer thread (the WAV-file reader):
//                              never allocate, lock, block or make system calls.
//   Read, ReadableFrames, ReadPosition, Discard, StampAt
//                            - the one consumer thread (the delivery thread);
//                              same guarantees.
//   Overruns                 - any thread.
// The producer and the consumer are never swapped while both may run.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace echolad {

struct CycleStamp {
    uint64_t position = 0;   // stream position (frames since construction) of the first frame
    uint32_t frameTime = 0;  // the source's frame time of that frame
    uint64_t wallNanos = 0;  // CLOCK_MONOTONIC when the producer wrote it
    // Which run of the producer wrote it (a source that starts anew counts
    // up): frame times of different runs have nothing in common.
    uint32_t run = 0;
};

template <typename Sample>
class BasicCaptureFifo {
  public:
    // capacityFrames is rounded up to a power of two. Allocates and touches
    // every page, so the real-time thread never faults a fresh page in.
    BasicCaptureFifo(int channels, uint32_t capacityFrames)
        : channels_(channels),
          capacity_(std::bit_ceil(std::max<uint32_t>(capacityFrames, 16))),
          mask_(capacity_ - 1),
          stampCapacity_(std::max<uint32_t>(capacity_ / 16, 64)),
          samples_(static_cast<std::size_t>(channels) * capacity_, Sample{}),
          stamps_(stampCapacity_) {}

    BasicCaptureFifo(const BasicCaptureFifo&) = delete;
    BasicCaptureFifo& operator=(const BasicCaptureFifo&) = delete;

    int Channels() const noexcept { return channels_; }
    uint32_t CapacityFrames() const noexcept { return capacity_; }

    // Producer. Room for this many frames.
    uint32_t WritableFrames() const noexcept {
        // Acquire: the consumer's reads of the slots it released are finished
        // before we overwrite them.
        const uint64_t read = readPos_.load(std::memory_order_acquire);
        const uint64_t write = writePos_.load(std::memory_order_relaxed);  // our own index
        return capacity_ - static_cast<uint32_t>(write - read);
    }

    // Producer. True when `frames` frames and one stamp fit now.
    bool HasRoom(uint32_t frames) const noexcept {
        const uint64_t stampWrite = stampWrite_.load(std::memory_order_relaxed);  // our own index
        // Acquire: the consumer is done with the stamp slot we would reuse.
        const uint64_t stampRead = stampRead_.load(std::memory_order_acquire);
        return frames <= WritableFrames() && stampWrite - stampRead < stampCapacity_;
    }

    // Producer. Appends `frames` frames, channel c taken from channel[c]
    // (nullptr reads as silence), stamped with `stamp` (its position is filled
    // in here). All or nothing: when the frames or the stamp do not fit,
    // nothing is written, the overrun is counted and false returned.
    bool Write(const Sample* const* channel, uint32_t frames, CycleStamp stamp) noexcept {
        const uint64_t write = writePos_.load(std::memory_order_relaxed);         // our own index
        const uint64_t stampWrite = stampWrite_.load(std::memory_order_relaxed);  // our own index
        if (!HasRoom(frames)) {
            overruns_.fetch_add(1, std::memory_order_relaxed);  // a plain counter
            return false;
        }
        const uint32_t start = static_cast<uint32_t>(write) & mask_;
        const uint32_t first = std::min(frames, capacity_ - start);
        for (int c = 0; c < channels_; ++c) {
            Sample* row = &samples_[static_cast<std::size_t>(c) * capacity_];
            const Sample* src = channel[c];
            if (src != nullptr) {
                std::memcpy(row + start, src, first * sizeof(Sample));
                std::memcpy(row, src + first, (frames - first) * sizeof(Sample));
            } else {
                std::memset(row + start, 0, first * sizeof(Sample));
                std::memset(row, 0, (frames - first) * sizeof(Sample));
            }
        }
        stamp.position = write;
        stamps_[stampWrite % stampCapacity_] = stamp;
        // Release: the stamp is complete before the consumer may see it.
        stampWrite_.store(stampWrite + 1, std::memory_order_release);
        // Release: the samples (and the stamp) are complete before the
        // consumer may see the frames.
        writePos_.store(write + frames, std::memory_order_release);
        return true;
    }

    // Consumer. Frames ready to read.
    uint64_t ReadableFrames() const noexcept {
        // Acquire: pairs with the producer's release, the frames are written.
        const uint64_t write = writePos_.load(std::memory_order_acquire);
        return write - readPos_.load(std::memory_order_relaxed);  // our own index
    }

    // Consumer. Stream position of the next frame Read would return.
    uint64_t ReadPosition() const noexcept { return readPos_.load(std::memory_order_relaxed); }

    // Consumer. Hands the next `frames` frames (at most ReadableFrames()) to
    // sink(channel, offsetInRead, data, count), in one or two pieces per
    // channel, then releases them to the producer.
    template <class Sink>
    void Read(uint32_t frames, Sink&& sink) noexcept {
        const uint64_t read = readPos_.load(std::memory_order_relaxed);  // our own index
        const uint32_t start = static_cast<uint32_t>(read) & mask_;
        const uint32_t first = std::min(frames, capacity_ - start);
        for (int c = 0; c < channels_; ++c) {
            const Sample* row = &samples_[static_cast<std::size_t>(c) * capacity_];
            sink(c, 0u, row + start, first);
            if (frames > first) sink(c, first, row, frames - first);
        }
        // Release: our reads of these slots are done before the producer reuses them.
        readPos_.store(read + frames, std::memory_order_release);
        ReleaseStampsBefore(read + frames);
    }

    // Consumer. Drops everything written so far.
    void Discard() noexcept {
        // Acquire: the stamps published with these frames are visible.
        const uint64_t write = writePos_.load(std::memory_order_acquire);
        // Release: hands the slots back to the producer.
        readPos_.store(write, std::memory_order_release);
        ReleaseStampsBefore(write);
    }

    // Consumer. The stamp of the write that holds stream position `position`
    // (which must be readable): its position, frame time and wall time.
    CycleStamp StampAt(uint64_t position) const noexcept {
        // Acquire: pairs with the producer's release of the stamp index.
        const uint64_t end = stampWrite_.load(std::memory_order_acquire);
        uint64_t s = stampRead_.load(std::memory_order_relaxed);  // our own index
        CycleStamp found = stamps_[s % stampCapacity_];
        for (++s; s < end; ++s) {
            const CycleStamp& next = stamps_[s % stampCapacity_];
            if (next.position > position) break;
            found = next;
        }
        return found;
    }

    uint64_t Overruns() const noexcept { return overruns_.load(std::memory_order_relaxed); }

  private:
    // Consumer: stamps wholly before `position` are no longer needed; the last
    // one at or before it stays, it still describes the next frame.
    void ReleaseStampsBefore(uint64_t position) noexcept {
        // Acquire: pairs with the producer's release of the stamp index.
        const uint64_t end = stampWrite_.load(std::memory_order_acquire);
        uint64_t s = stampRead_.load(std::memory_order_relaxed);  // our own index
        while (s + 1 < end && stamps_[(s + 1) % stampCapacity_].position <= position) ++s;
        // Release: we no longer read the slots before s.
        stampRead_.store(s, std::memory_order_release);
    }

    const int channels_;
    const uint32_t capacity_;
    const uint32_t mask_;
    const uint32_t stampCapacity_;
    std::vector<Sample> samples_;
    std::vector<CycleStamp> stamps_;
    alignas(64) std::atomic<uint64_t> writePos_{0};
    std::atomic<uint64_t> stampWrite_{0};
    alignas(64) std::atomic<uint64_t> readPos_{0};
    std::atomic<uint64_t> stampRead_{0};
    alignas(64) std::atomic<uint64_t> overruns_{0};
};

using CaptureFifo = BasicCaptureFifo<float>;

}  // namespace echolad
