// SPDX-License-Identifier: GPL-3.0-or-later
// Float samples (JACK ports, float WAV files) to the host's signed 32-bit
// integer sample type: x times 2147483647, rounded to nearest, clamped to the
// integer range; NaN becomes 0. Pure functions, any thread, real-time safe.
//
// FloatToInt32Sample and FloatsToInt32SamplesScalar are the rule itself;
// FloatsToInt32Samples gives bit for bit the same integers with 128-bit SSE2
// vectors (the x86-64 baseline), four samples at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace echolad {

inline int32_t FloatToInt32Sample(double x) noexcept {
    if (std::isnan(x)) return 0;
    const double scaled = x * 2147483647.0;
    if (scaled >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    // nearbyint follows the default rounding mode: to nearest, ties to even.
    return static_cast<int32_t>(std::nearbyint(scaled));
}

inline void FloatsToInt32SamplesScalar(const float* in, int32_t* out, uint32_t count) noexcept {
    for (uint32_t i = 0; i < count; ++i) out[i] = FloatToInt32Sample(in[i]);
}

inline void FloatsToInt32Samples(const float* in, int32_t* out, uint32_t count) noexcept {
    uint32_t i = 0;
#if defined(__SSE2__)
    // Why each step gives the scalar rule's integer:
    // - a NaN lane is made +0 first (ordered-compare mask), and 0 converts to 0;
    // - float to double is exact, and the product is the same IEEE double
    //   product the scalar code forms (no fused operation either way);
    // - min(s, 2147483647) keeps s when s < 2147483647, else the bound, which
    //   converts to INT32_MAX as the scalar `scaled >= 2147483647` does (+Inf
    //   included); max(m, -2147483648) likewise gives INT32_MIN for
    //   `scaled <= -2147483648` (-Inf included);
    // - cvtpd2dq rounds with the current rounding mode, as nearbyint does
    //   (to nearest, ties to even, by default), and every value strictly
    //   between the bounds rounds into the int32 range.
    const __m128d scale = _mm_set1_pd(2147483647.0);
    const __m128d high = _mm_set1_pd(2147483647.0);
    const __m128d low = _mm_set1_pd(-2147483648.0);
    const auto convert2 = [&](__m128 two) noexcept {
        const __m128d s = _mm_mul_pd(_mm_cvtps_pd(two), scale);
        return _mm_cvtpd_epi32(_mm_max_pd(_mm_min_pd(s, high), low));
    };
    for (; i + 4 <= count; i += 4) {
        __m128 x = _mm_loadu_ps(in + i);
        x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
        const __m128i lo = convert2(x);
        const __m128i hi = convert2(_mm_movehl_ps(x, x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi64(lo, hi));
    }
#endif
    FloatsToInt32SamplesScalar(in + i, out + i, count - i);
}

}  // namespace echolad
