// SPDX-License-Identifier: GPL-3.0-or-later
// The known signals the JACK tests play and the conversions they expect.
// Pure functions, any thread.
#pragma once

#include <cstdint>

namespace echolad::test {

// Signal of output `channel` (0..7) at frame `frame` of the signal client;
// every signal repeats after 65536 frames, and channel 0 is a ramp that tells
// the frame modulo 65536: frame = SignalFrameOf(sample).
float TestSignal(int channel, uint64_t frame);
int64_t SignalFrameOf(float channel0Sample);

// What the host stores for a float the driver received from JACK: the
// driver's float -> int32 (x 2147483647, nearest, clamped, NaN as 0), then
// the intake's int32 -> float (/ 2147483647, rounded once). Written here
// independently of both.
float AfterRoundTrip(float x);

}  // namespace echolad::test
