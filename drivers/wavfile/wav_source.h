// SPDX-License-Identifier: GPL-3.0-or-later
// WavSource: one WAV file opened with libsndfile and read as eight channels of
// the host's signed 32-bit samples, in a loop.
//
// Accepted: RIFF WAVE (also WAVE_FORMAT_EXTENSIBLE and RF64) with PCM 16, 24
// or 32-bit, or IEEE float 32 or 64-bit samples; any channel count (channels
// beyond eight are ignored, missing ones are silent); at least one frame.
// PCM is taken as libsndfile gives it to an int reader (left-aligned, so
// 16-bit v becomes v x 65536: exact); float samples go through
// FloatToInt32Sample (x 2147483647, clamped, NaN as 0).
//
// Threads: one thread at a time (the window thread opens it, the driver's
// reader thread reads it). Open allocates and does file I/O; so does Read.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "capture/driver_interface.h"

namespace echolad {

class WavSource {
  public:
    WavSource() = default;
    ~WavSource();
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    // Opens path; false with a reason (in the user's language) on failure.
    bool Open(const std::string& path, std::string& reason);
    void Close();
    bool IsOpen() const { return file_ != nullptr; }

    int SampleRate() const { return info_.samplerate; }
    int FileChannels() const { return info_.channels; }
    int64_t Frames() const { return info_.frames; }
    int Subtype() const { return info_.format & SF_FORMAT_SUBMASK; }

    // Back to the first frame.
    bool Rewind();
    // Reads `frames` frames into out[0..7] (each `frames` long), wrapping to
    // the start at the end of the file. Allocates nothing once Reserve has
    // been called with at least `frames`. False on a read error.
    bool Read(int32_t* const out[kDriverInputs], uint32_t frames);
    void Reserve(uint32_t frames);

  private:
    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    bool floating_ = false;
    std::vector<int32_t> intFrames_;  // interleaved, file's channel count
    std::vector<double> doubleFrames_;
};

}  // namespace echolad
