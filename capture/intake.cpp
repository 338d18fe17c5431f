// SPDX-License-Identifier: GPL-3.0-or-later
// The buffer-switch intake: the four driver callbacks and one pass per
// filled buffer half. Runs on the driver's thread under direct processing;
// allocates nothing, takes no lock, and makes no system call except the
// message queue's wake-up.
#include <algorithm>
#include <cstring>

#include "capture/capture_control.h"
#include "capture/driver_samples_to_float.h"
#include "capture/store.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

// Pass numbers since process start; 0 stands for "never written" in BlockPass.
// Written by the intake only; Relaxed: it orders nothing by itself.
std::atomic<uint32_t> gPassCount{0};

// Rows that take a pass whose block the analysis still holds (the window
// thread is more than seven blocks behind): the pass reaches the rings and the
// recording as usual, and the held block is not refilled under its reader.
// Driver thread only.
alignas(64) float gHeldRows[kChannelCount][kMaxBufferFrames];

// Passes not handed to the analysis because their block was held.
// Relaxed: a statistic, it orders nothing.
std::atomic<uint32_t> gHeldPasses{0};

// Marks a pass as under way for as long as ProcessBuffer runs.
struct PassUnderWay {
    PassUnderWay() noexcept {
        // Sequentially consistent: ordered against the guard loads and a GUI
        // action's flag store and WaitForIntakeIdle (capture/store.h).
        IntakePassesUnderWay.fetch_add(1, std::memory_order_seq_cst);
    }
    ~PassUnderWay() {
        // Release: this pass's store writes happen-before WaitForIntakeIdle returns.
        IntakePassesUnderWay.fetch_sub(1, std::memory_order_release);
    }
    PassUnderWay(const PassUnderWay&) = delete;
    PassUnderWay& operator=(const PassUnderWay&) = delete;
};

// The bytes of one sample of the two sample types the intake takes.
constexpr int kInt32Bytes = 4;  // ASIOSTInt32LSB
constexpr int kInt24Bytes = 3;  // ASIOSTInt24LSB

// Converts n samples of one channel from source (step bytes apart) into out.
template <int Step>
inline void ConvertRun(const uint8_t* source, int32_t n, float* out) noexcept {
    if constexpr (Step == kInt32Bytes) {
        ConvertAsioSamples(source, n, out);
    } else {
        for (int32_t i = 0; i < n; ++i)
            out[i] = ConvertAsioSample(ReadInt24LE(source + static_cast<std::size_t>(i) * Step));
    }
}

// Converts the half's samples of every captured channel into its ring, in at
// most two runs around the wrap, and copies them from there into its row of
// `rows` (zeros when the channel is muted); then advances RingWritePos by the
// buffer. Channel by channel, the same stores as frame by frame: every
// channel starts at the same ring position. Driver thread.
void StoreChannels(const ASIOBufferInfo* infos, int32_t half, int32_t size,
                   const std::atomic<int32_t>* types, float* const* rows) noexcept {
    const int32_t ringStart = RingWritePos.load(std::memory_order_relaxed);
    const int32_t beforeWrap = std::min(size, kRingPositions - ringStart);
    for (int c = 0; c < kChannelCount; ++c) {
        // Relaxed: independent values, see QueryDriverStatus.
        const int32_t type = types[c].load(std::memory_order_relaxed);
        const auto* source = static_cast<const uint8_t*>(infos[c].buffers[half]);
        if ((type != ASIOSTInt32LSB && type != ASIOSTInt24LSB) || source == nullptr) continue;
        float* ring = ChannelRing[c];
        float* row = rows[c];
        if (type == ASIOSTInt32LSB) {
            ConvertRun<kInt32Bytes>(source, beforeWrap, ring + ringStart);
            ConvertRun<kInt32Bytes>(source + beforeWrap * kInt32Bytes, size - beforeWrap, ring);
        } else {
            ConvertRun<kInt24Bytes>(source, beforeWrap, ring + ringStart);
            ConvertRun<kInt24Bytes>(source + beforeWrap * kInt24Bytes, size - beforeWrap, ring);
        }
        // Relaxed: a lone flag of the GUI thread.
        if (MuteFlags[c].load(std::memory_order_relaxed) != 0) {
            std::fill(row, row + size, 0.0f);
        } else {
            std::memcpy(row, ring + ringStart,
                        static_cast<std::size_t>(beforeWrap) * sizeof(float));
            std::memcpy(row + beforeWrap, ring,
                        static_cast<std::size_t>(size - beforeWrap) * sizeof(float));
        }
    }
    // RingWritePos advances for every frame, captured channel or not.
    // Relaxed: the intake is its only writer and reader.
    RingWritePos.store(
        static_cast<int32_t>((static_cast<int64_t>(ringStart) + size) % kRingPositions),
        std::memory_order_relaxed);
}

// Appends the pass to the open recording: every channel interleaved, or the
// selected one. A delivery faster than real time (mayWait: the driver says
// so) waits for room in the recording instead of losing the buffer; any
// other never waits. Driver thread, with RecordingFlag seen raised.
void AppendToRecording(const float* const* rows, int32_t size, bool mayWait,
                       bool sourceRestarted) noexcept {
    if (sourceRestarted) WavStream.MarkCut();
    const auto append = [mayWait](const void* data, std::size_t bytes) {
        if (mayWait)
            WavStream.WriteWhenRoom(data, bytes);
        else
            WavStream.Write(data, bytes);
    };
    const uint8_t selected = SelectedChannel.load(std::memory_order_relaxed);
    if (selected == kAllChannels) {
        for (int c = 0; c < kChannelCount; ++c) {
            const float* row = rows[c];
            for (int32_t i = 0; i < size; ++i) InterleaveBuffer[i * kChannelCount + c] = row[i];
        }
        append(InterleaveBuffer, static_cast<std::size_t>(size) * kChannelCount * sizeof(float));
    } else if (selected >= 1 && selected <= kChannelCount) {
        append(rows[selected - 1], static_cast<std::size_t>(size) * sizeof(float));
    }
}

}  // namespace

uint32_t CaptureControl::PassCount() noexcept {
    return gPassCount.load(std::memory_order_relaxed);
}

uint32_t CaptureControl::HeldPasses() noexcept {
    return gHeldPasses.load(std::memory_order_relaxed);
}

void CaptureControl::PostDriverEvent(DriverEvent kind, intptr_t lParam,
                                     uint32_t sequence) noexcept {
    queue_.Post(WM_DRIVER_EVENT, static_cast<uintptr_t>(kind), lParam, sequence);
}

void CaptureControl::FetchTimeAndProcess(int32_t half) noexcept {
    ASIOTime record;
    std::memset(&record, 0, sizeof record);
    // Relaxed: published before start together with the buffers (see StartCapture).
    IOpenASIO* driver = intakeDriver_.load(std::memory_order_relaxed);
    if (driver != nullptr && driver->getSamplePosition(&record.timeInfo.samplePosition,
                                                       &record.timeInfo.systemTime) == 0)
        record.timeInfo.flags = kSystemTimeValid | kSamplePositionValid;
    // The position is the driver's now, not necessarily this buffer's.
    ProcessPass(half, record, false);
}

void CaptureControl::NoteSamplePosition(const ASIOTime& record, int32_t size) noexcept {
    const uint32_t flags = record.timeInfo.flags;
    if ((flags & kSamplePositionValid) == 0) return;
    const int64_t position = AsioToInt64(record.timeInfo.samplePosition);
    const bool timed = (flags & kSystemTimeValid) != 0 && (flags & kSampleRateValid) != 0 &&
                       record.timeInfo.sampleRate >= 1.0;
    const int64_t nanos = timed ? AsioToInt64(record.timeInfo.systemTime) : 0;
    // Relaxed (all): the intake's own state and a statistic.
    if (positionKnown_.load(std::memory_order_relaxed)) {
        const int64_t expected = nextPosition_.load(std::memory_order_relaxed);
        const int64_t expectedNanos = nextNanos_.load(std::memory_order_relaxed);
        if ((flags & kSourceRestarted) != 0) {
            // A new server: its positions start anew (the driver carries them
            // on), so the outage is told by the clock, the time from the end
            // of the last buffer before it to this one's start.
            if (timed && expectedNanos > 0 && nanos > expectedNanos)
                SkippedFrames.fetch_add(
                    static_cast<uint64_t>(static_cast<double>(nanos - expectedNanos) *
                                              record.timeInfo.sampleRate / 1e9 +
                                          0.5),
                    std::memory_order_relaxed);
            lastJump_.store(0, std::memory_order_relaxed);
        } else if (position > expected) {
            // Frames of the source's time that no buffer brought. Kept as the
            // last jump: should the next buffer's time not move on, this one
            // was late and read a later time than its own (see below).
            SkippedFrames.fetch_add(static_cast<uint64_t>(position - expected),
                                    std::memory_order_relaxed);
            lastJump_.store(position - expected, std::memory_order_relaxed);
        } else if (position < expected && expected - position <= size) {
            // The time did not move on past the last buffer's end. Right
            // after a jump, the jump is taken back as far as the two overlap:
            // the buffer before was late and read the next one's time (an
            // asynchronous JACK server that ran a cycle while its client was
            // still in the one before), so no time was missed there; that is
            // counted as a late cycle. What is left of the overlap is a
            // period delivered twice, counted and told.
            const int64_t overlap = expected - position;
            const int64_t jump = lastJump_.load(std::memory_order_relaxed);
            const int64_t back = std::min(overlap, jump);
            if (back > 0) {
                SkippedFrames.fetch_sub(static_cast<uint64_t>(back), std::memory_order_relaxed);
                LateCycles.fetch_add(1, std::memory_order_relaxed);
            }
            if (overlap > back)
                RepeatedFrames.fetch_add(static_cast<uint64_t>(overlap - back),
                                         std::memory_order_relaxed);
            lastJump_.store(jump - back, std::memory_order_relaxed);
        } else {
            // On time; or a position that starts again (a driver that
            // restarted its clock): no loss inside this capture.
            lastJump_.store(0, std::memory_order_relaxed);
        }
    }
    nextPosition_.store(position + size, std::memory_order_relaxed);
    nextNanos_.store(
        timed ? nanos + static_cast<int64_t>(
                            static_cast<double>(size) * 1e9 / record.timeInfo.sampleRate + 0.5)
              : 0,
        std::memory_order_relaxed);
    positionKnown_.store(true, std::memory_order_relaxed);
}

void CaptureControl::ProcessBuffer(int32_t half, const ASIOTime& record) noexcept {
    ProcessPass(half, record, true);
}

void CaptureControl::ProcessPass(int32_t half, const ASIOTime& record,
                                 bool positionOfBlock) noexcept {
    // The guards: closing, a fragment being written. Sequentially consistent:
    // see PassUnderWay.
    const PassUnderWay underWay;
    if (ClosingFlag.load(std::memory_order_seq_cst) != 0 ||
        FragmentHoldOff.load(std::memory_order_seq_cst)) {
        // Buffers dropped on purpose are no gap of the driver's.
        positionKnown_.store(false, std::memory_order_relaxed);  // Relaxed: intake's own
        return;
    }
    // Acquire: pairs with StartCapture's release, so size, driver and the
    // buffer addresses are those of this capture.
    const ASIOBufferInfo* infos = intakeBuffers_.load(std::memory_order_acquire);
    if (infos == nullptr || (half != 0 && half != 1)) return;
    const int32_t size = intakeSize_.load(std::memory_order_relaxed);
    if (positionOfBlock) NoteSamplePosition(record, size);

    const int32_t block = BlockIndex.load(std::memory_order_relaxed);
    // The block is free once the analysis has released the pass last written
    // into it. Relaxed for our own stamp (the intake is its only writer);
    // acquire for the release, so the analysis' reads and clearing of the
    // block happen-before we refill it.
    const bool blockFree = BlockPass[block].load(std::memory_order_relaxed) ==
                           BlockConsumed[block].load(std::memory_order_acquire);
    float* rows[kChannelCount];
    for (int c = 0; c < kChannelCount; ++c) rows[c] = blockFree ? BlockRow(c, block) : gHeldRows[c];

    StoreChannels(infos, half, size, intakeTypes_.data(), rows);
    // The recording. Acquire: pairs with the writer's release at open.
    if (RecordingFlag.load(std::memory_order_acquire))
        AppendToRecording(rows, size, (record.timeInfo.flags & kFreewheelDelivery) != 0,
                          (record.timeInfo.flags & kSourceRestarted) != 0);

    // Hand-over: stamp, then post. Release: the block's contents happen
    // before an analysis that acquires this stamp. A held block is neither
    // stamped nor posted: the analysis misses this pass, and it is counted.
    const uint32_t pass = gPassCount.load(std::memory_order_relaxed) + 1;
    gPassCount.store(pass, std::memory_order_relaxed);
    if (blockFree) {
        BlockPass[block].store(pass, std::memory_order_release);
        if (!queue_.Post(WM_BLOCK_READY, record.timeInfo.samplePosition.hi, block, pass))
            // The queue overflowed and nobody will take this pass: release it
            // here. Relaxed: no other thread touches the block for this pass.
            BlockConsumed[block].store(pass, std::memory_order_relaxed);
    } else {
        gHeldPasses.fetch_add(1, std::memory_order_relaxed);
    }

    // The next block. Relaxed: the intake is BlockIndex's only writer; the
    // value travels in the message.
    BlockIndex.store(block + 1 >= kBlockCount ? 0 : block + 1, std::memory_order_relaxed);
    // The sync clock's block count: one compare-and-swap, so a concurrent
    // sync reset is never undone.
    AdvanceTickCounter(AsioTickCounter, 1024, AsioTickModulus);

    // Acknowledge the buffer to the driver.
    IOpenASIO* driver = intakeDriver_.load(std::memory_order_relaxed);
    if (driver != nullptr) driver->outputReady();
}

void CaptureControl::OnBufferSwitch(int32_t half, ASIOBool directProcess) noexcept {
    // Acquire: pairs with the constructor's release.
    CaptureControl* self = instance_.load(std::memory_order_acquire);
    if (self == nullptr) return;
    if (directProcess == 0)
        // Relaxed: the generation is only compared on the GUI thread.
        self->PostDriverEvent(DriverEvent::DeferredBuffer, half,
                              self->generation_.load(std::memory_order_relaxed));
    else if (directProcess == 1)
        self->FetchTimeAndProcess(half);
}

ASIOTime* CaptureControl::OnBufferSwitchTimeInfo(ASIOTime* record, int32_t half,
                                                 ASIOBool directProcess) noexcept {
    // Acquire: pairs with the constructor's release.
    CaptureControl* self = instance_.load(std::memory_order_acquire);
    if (self == nullptr || record == nullptr) return nullptr;
    if (directProcess == 0) {
        self->timeRecord_.Store(*record);
        // Relaxed: see OnBufferSwitch.
        self->PostDriverEvent(DriverEvent::DeferredTimeInfoBuffer, half,
                              self->generation_.load(std::memory_order_relaxed));
    } else if (directProcess == 1) {
        self->ProcessPass(half, *record, true);
    }
    return nullptr;
}

void CaptureControl::OnSampleRateDidChange(ASIOSampleRate rate) noexcept {
    // Acquire: pairs with the constructor's release.
    CaptureControl* self = instance_.load(std::memory_order_acquire);
    if (self == nullptr) return;
    uint64_t bits = 0;
    std::memcpy(&bits, &rate, sizeof bits);
    self->queue_.Post(WM_SAMPLE_RATE_NOTICE, static_cast<uintptr_t>(bits), 0, 0);
}

int32_t CaptureControl::OnAsioMessage(int32_t selector, int32_t value, void*, double*) noexcept {
    // Acquire: pairs with the constructor's release.
    CaptureControl* self = instance_.load(std::memory_order_acquire);
    switch (selector) {
        case kAsioSelectorSupported:
            return value == kAsioEngineVersion || value == kAsioResetRequest ||
                           value == kAsioResyncRequest || value == kAsioLatenciesChanged ||
                           value == kAsioSupportsTimeInfo || value == kAsioSupportsTimeCode
                       ? 1
                       : 0;
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
        case kAsioBufferSizeChange:
            if (self != nullptr) self->PostDriverEvent(DriverEvent::ResetRequest, 0, 0);
            return 1;
        case kAsioLatenciesChanged:
            if (self != nullptr) self->PostDriverEvent(DriverEvent::LatenciesChanged, 0, 0);
            return 1;
        case kAsioSupportsTimeInfo:
            return 1;
        default:  // kAsioResyncRequest, kAsioSupportsTimeCode and any other
            return 0;
    }
}

}  // namespace echolad
