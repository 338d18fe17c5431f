// Float samples (JACK ports, float WAV files) to the host's signed 32-bit
// integer sample type: x times 2147483647, rounded to nearest, clamped to the
// integer range; NaN becomes 0. Pure functions, any thread, real-time safe.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace echolad {

inline int32_t FloatToInt32Sample(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double scaled = x * 2147483647.0;
    if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    // nearbyint follows the default rounding mode: to nearest, ties to even.
    return static_cast<int32_t>(std::nearbyint(scaled));
}

inline void FloatsToInt32Samples(const float* in, int32_t* out, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) out[i] = FloatToInt32Sample(in[i]);
}

}  // namespace echolad
