// SPDX-License-Identifier: GPL-3.0-or-later
// What the drivers here share beyond the three base slots: the eight inputs'
// double buffers (DriverBuffers) and the part of the driver face that does
// not depend on where the samples come from (DriverBase): the channels and
// their information, the one clock source, the last buffer's position,
// making and giving back the buffers and handing a filled half to the host,
// all with one set of results:
//
//   createBuffers  ASE_InvalidParameter  no records, no callbacks, a count
//                                        below 1 or above the eight inputs
//                  ASE_InvalidMode       buffers exist already; a size the
//                                        driver does not offer (getBufferSize:
//                                        min..max in its granularity); a
//                                        record that is not an input 0..7
//                  what Present() or CanCreateBuffers() says (ASE_NotPresent:
//                                        the driver has nothing to play)
//   disposeBuffers ASE_InvalidMode       no buffers
//   getChannelInfo ASE_InvalidParameter  no record, not an input 0..7
//   getClockSources ASE_InvalidParameter no room for the one source
//   setClockSource ASE_InvalidParameter  a source other than 0
//   getSamplePosition ASE_SPNotAdvancing no buffer delivered since start
//   getChannels, getChannelInfo, createBuffers: what Present() says first
//
// HandOver gives a filled half to the host the one way every driver here
// does: the time record (position, system time, rate, the three valid flags
// and the driver's own), the position published for getSamplePosition, and
// bufferSwitchTimeInfo with direct processing when the host said at
// createBuffers that it takes time records (kAsioSupportsTimeInfo), else
// bufferSwitch.
//
// Threads:
//   DriverBuffers: Create, Dispose - the window thread while no thread
//     delivers; Created, Size, Halves, Active - the window thread, and the
//     delivering thread while it delivers (the buffers do not change then:
//     the driver's start and stop order the hand-over).
//   DriverBase: the IOpenASIO methods below on the host's window thread, one
//     at a time (capture/driver_module.h); getSamplePosition also on the
//     delivering thread inside a buffer switch, real-time safe, as is
//     outputReady. HandOver: the delivering thread only (real-time safe: no
//     allocation, lock or system call of its own). The hooks run
//     on the window thread inside createBuffers and disposeBuffers, with no
//     delivery running.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "capture/asio.h"
#include "capture/driver_interface.h"
#include "drivers/common/buffer_time.h"
#include "drivers/common/driver_object.h"
#include "platform/monotonic_clock.h"

namespace echolad {

// The sizes a driver offers, as getBufferSize reports them. granularity -1:
// powers of two; otherwise steps of that many frames from min.
struct BufferSizes {
    int32_t min = kDriverMinBufferFrames;
    int32_t max = kDriverMaxBufferFrames;
    int32_t granularity = 1;

    bool Offers(int32_t size) const noexcept {
        if (size < min || size > max) return false;
        if (granularity == -1) return std::has_single_bit(static_cast<uint32_t>(size));
        return granularity <= 0 || (size - min) % granularity == 0;
    }
};

// The double buffers of the eight inputs, in the host's sample type 18: two
// halves of Size() samples each for every input the host asked for.
class DriverBuffers {
  public:
    // Checks the records and the size (the results in the table above), then
    // makes the halves of every input asked for and fills both addresses of
    // each record; an input asked for twice gets the same halves.
    ASIOError Create(ASIOBufferInfo* infos, int32_t count, int32_t size, const BufferSizes& sizes) {
        if (created_) return ASE_InvalidMode;
        if (infos == nullptr || count < 1 || count > kDriverInputs) return ASE_InvalidParameter;
        if (!sizes.Offers(size)) return ASE_InvalidMode;
        for (int32_t i = 0; i < count; ++i)
            if (infos[i].isInput != ASIOTrue || infos[i].channelNum < 0 ||
                infos[i].channelNum >= kDriverInputs)
                return ASE_InvalidMode;
        for (auto& h : halves_) h.clear();
        for (int32_t i = 0; i < count; ++i) {
            auto& h = halves_[infos[i].channelNum];
            if (h.empty()) h.assign(2 * static_cast<std::size_t>(size), 0);
            infos[i].buffers[0] = h.data();
            infos[i].buffers[1] = h.data() + size;
        }
        size_ = size;
        created_ = true;
        return ASE_OK;
    }

    void Dispose() {
        for (auto& h : halves_) {
            h.clear();
            h.shrink_to_fit();
        }
        size_ = 0;
        created_ = false;
    }

    bool Created() const noexcept { return created_; }
    int32_t Size() const noexcept { return size_; }  // 0 without buffers
    bool Active(int channel) const noexcept { return !halves_[channel].empty(); }
    // Half 0 of the input (half 1 follows it), or nullptr when not asked for.
    int32_t* Halves(int channel) noexcept {
        return halves_[channel].empty() ? nullptr : halves_[channel].data();
    }

  private:
    std::array<std::vector<int32_t>, kDriverInputs> halves_;
    int32_t size_ = 0;
    bool created_ = false;
};

// How a driver names its one clock and its inputs ("<prefix><k>", k = 1..8),
// and the buffer sizes it offers.
struct DriverFace {
    const char* clockName;
    const char* channelPrefix;
    BufferSizes sizes;
};

class DriverBase : public DriverObject {
  public:
    // Eight inputs, no outputs.
    ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) final {
        if (const ASIOError present = Present(); present != ASE_OK) return present;
        if (numInputChannels != nullptr) *numInputChannels = kDriverInputs;
        if (numOutputChannels != nullptr) *numOutputChannels = 0;
        return ASE_OK;
    }

    // Real-time safe; no outputs to ready.
    ASIOError outputReady() final { return ASE_OK; }

    ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) final {
        if (clocks == nullptr || numSources == nullptr || *numSources < 1)
            return ASE_InvalidParameter;
        std::memset(clocks, 0, sizeof(ASIOClockSource));
        clocks->index = 0;
        clocks->associatedChannel = -1;
        clocks->associatedGroup = -1;
        clocks->isCurrentSource = ASIOTrue;
        CopyInterfaceString(face_.clockName, clocks->name, sizeof(clocks->name));
        *numSources = 1;
        return ASE_OK;
    }

    ASIOError setClockSource(int32_t reference) final {
        return reference == 0 ? ASE_OK : ASE_InvalidParameter;
    }

    // Real-time safe.
    ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) final {
        return lastBuffer_.Answer(sPos, tStamp);
    }

    ASIOError getChannelInfo(ASIOChannelInfo* info) final {
        if (info == nullptr) return ASE_InvalidParameter;
        if (const ASIOError present = Present(); present != ASE_OK) return present;
        if (info->isInput != ASIOTrue || info->channel < 0 || info->channel >= kDriverInputs)
            return ASE_InvalidParameter;
        info->isActive =
            buffers_.Created() && buffers_.Active(info->channel) ? ASIOTrue : ASIOFalse;
        info->channelGroup = 0;
        info->type = ASIOSTInt32LSB;
        CopyInterfaceString(face_.channelPrefix + std::to_string(info->channel + 1), info->name,
                            sizeof(info->name));
        return ASE_OK;
    }

    ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels, int32_t bufferSize,
                            ASIOCallbacks* callbacks) final {
        if (const ASIOError present = Present(); present != ASE_OK) return present;
        if (const ASIOError source = CanCreateBuffers(); source != ASE_OK) return source;
        if (buffers_.Created()) return ASE_InvalidMode;
        if (callbacks == nullptr) return ASE_InvalidParameter;
        const ASIOError made = buffers_.Create(bufferInfos, numChannels, bufferSize, face_.sizes);
        if (made != ASE_OK) return made;
        callbacks_ = callbacks;
        timeInfo_ = callbacks->bufferSwitchTimeInfo != nullptr &&
                    HostSupports(kAsioSupportsTimeInfo) &&
                    callbacks->asioMessage(kAsioSupportsTimeInfo, 0, nullptr, nullptr) == 1;
        BuffersCreated();
        return ASE_OK;
    }

    // Stops first when delivering.
    ASIOError disposeBuffers() final {
        if (!buffers_.Created()) return ASE_InvalidMode;
        stop();
        BuffersDisposed();
        buffers_.Dispose();
        callbacks_ = nullptr;
        return ASE_OK;
    }

  protected:
    DriverBase(const Guid& clsid, const DriverFace& face) noexcept
        : DriverObject(clsid), face_(face) {}
    ~DriverBase() override = default;

    // ASE_OK when the driver can answer at all (a driver not yet initialised
    // says ASE_NotPresent).
    virtual ASIOError Present() const { return ASE_OK; }
    // ASE_OK when there is something to capture from (a file driver without
    // its file says ASE_NotPresent, and why in its error message).
    virtual ASIOError CanCreateBuffers() { return ASE_OK; }
    // The buffers and callbacks_ are in place; the driver readies its own
    // state for them.
    virtual void BuffersCreated() {}
    // Delivery has stopped and the buffers are about to go.
    virtual void BuffersDisposed() {}

    // True when the host answers kAsioSelectorSupported for `selector`.
    bool HostSupports(int32_t selector) const {
        return callbacks_ != nullptr && callbacks_->asioMessage != nullptr &&
               callbacks_->asioMessage(kAsioSelectorSupported, selector, nullptr, nullptr) == 1;
    }

    const BufferSizes& Sizes() const noexcept { return face_.sizes; }

    // When HandOver called the host and how long the host took, ns of
    // CLOCK_MONOTONIC.
    struct HandOverTimes {
        int64_t start = 0;
        int64_t took = 0;
    };

    // Delivering thread: half h is full; its first frame is sample
    // `position`, taken at `systemNanos` (CLOCK_MONOTONIC) at `rate` Hz.
    // `flags`: the time record's flags beyond the three valid ones.
    HandOverTimes HandOver(int32_t half, int64_t position, int64_t systemNanos, double rate,
                           uint32_t flags) noexcept {
        std::memset(&time_, 0, sizeof(time_));
        time_.timeInfo.speed = 1.0;
        time_.timeInfo.samplePosition = AsioFromInt64(position);
        time_.timeInfo.systemTime = AsioFromInt64(systemNanos);
        time_.timeInfo.sampleRate = rate;
        time_.timeInfo.flags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid | flags;
        lastBuffer_.Publish(position, systemNanos);
        HandOverTimes times;
        times.start = MonotonicNanos();
        if (timeInfo_) {
            callbacks_->bufferSwitchTimeInfo(&time_, half, ASIOTrue);
        } else if (callbacks_->bufferSwitch != nullptr) {
            callbacks_->bufferSwitch(half, ASIOTrue);
        }
        times.took = MonotonicNanos() - times.start;
        return times;
    }

    DriverBuffers buffers_;
    ASIOCallbacks* callbacks_ = nullptr;  // while the buffers exist
    LastBufferTime lastBuffer_;           // the last delivered buffer, for getSamplePosition

  private:
    const DriverFace face_;
    bool timeInfo_ = false;  // the host takes time records (createBuffers)
    ASIOTime time_{};        // the delivering thread's, passed to bufferSwitchTimeInfo
};

}  // namespace echolad
