// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/drivers/test_signal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace echolad::test {

float TestSignal(int channel, uint64_t frame) {
    const uint32_t n = static_cast<uint32_t>(frame & 0xFFFF);
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    switch (channel) {
        case 0:  // ramp, exact in float: tells the frame
            return static_cast<float>((static_cast<int32_t>(n) - 32768) / 65536.0);
        case 1:
        case 2:
        case 3:
        case 4:
        case 5: {
            // Whole cycles in 65536 frames, so the signal repeats with the ramp.
            static constexpr int kCycles[] = {437, 1001, 2999, 5003, 9001};
            static constexpr double kAmplitude[] = {0.9, 0.5, 0.25, 0.999, 0.001};
            const int i = channel - 1;
            return static_cast<float>(
                kAmplitude[i] * std::sin(kTwoPi * kCycles[i] * static_cast<double>(n) / 65536.0));
        }
        case 6:  // full-scale square
            return (n / 32) % 2 == 0 ? 1.0f : -1.0f;
        default: {  // beyond full scale, NaN and tiny values
            static constexpr float kPattern[] = {1.5f,   -1.5f, 0.0f,   1e-9f,
                                                 -1e-9f, 0.75f, -0.75f, 0.0f};
            if (n % 8 == 2) return std::numeric_limits<float>::quiet_NaN();
            return kPattern[n % 8];
        }
    }
}

int64_t SignalFrameOf(float channel0Sample) {
    return static_cast<int64_t>(std::llround(static_cast<double>(channel0Sample) * 65536.0)) +
           32768;
}

float AfterRoundTrip(float x) {
    // Through a real integer, so that a tiny negative value gives +0, not -0.
    int64_t s = 0;
    if (!std::isnan(x)) {
        const double scaled = std::nearbyint(static_cast<double>(x) * 2147483647.0);
        s = static_cast<int64_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
    }
    return static_cast<float>(static_cast<long double>(s) / 2147483647.0L);
}

}  // namespace echolad::test
