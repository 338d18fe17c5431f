// SPDX-License-Identifier: GPL-3.0-or-later
// The frame kernels with 128-bit SSE2 vectors (the x86-64 baseline). Every kernel
// gives bit for bit its scalar form's result: the reasons are beside each loop.
#include <emmintrin.h>

#include <cmath>

#include "dsp/frame_kernels_internal.h"

namespace echolad::kernel_detail {
namespace {

float ScaleWindowPeakSse2(const float* samples, float scale, const float* window, int32_t n,
                          Complex* frame, float peak) noexcept {
    // maxps(a, b) is a > b ? a : b per lane, the scalar loop's rule. Every |v| is
    // non-negative or NaN and every lane starts from peak, so whichever lane holds the
    // largest, folding the lanes with the same rule gives the scalar loop's peak (a NaN
    // never replaces, and a zero of either sign never replaces an equal one).
    const __m128 vscale = _mm_set1_ps(scale);
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 zero = _mm_setzero_ps();
    __m128 lanes = _mm_set1_ps(peak);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(samples + i), vscale);
        lanes = _mm_max_ps(_mm_and_ps(v, absMask), lanes);
        const __m128 w = _mm_mul_ps(v, _mm_loadu_ps(window + i));
        float* out = &frame[i].re;
        _mm_storeu_ps(out, _mm_unpacklo_ps(w, zero));
        _mm_storeu_ps(out + 4, _mm_unpackhi_ps(w, zero));
    }
    alignas(16) float lane[4];
    _mm_store_ps(lane, lanes);
    for (const float l : lane) peak = l > peak ? l : peak;
    for (; i < n; ++i) {
        const float v = samples[i] * scale;
        const float mag = std::fabs(v);
        peak = mag > peak ? mag : peak;
        frame[i] = Complex{v * window[i], 0.0f};
    }
    return peak;
}

double LargestAboveZeroSse2(const double* v, int32_t n) noexcept {
    // maxpd(x, y) is x > y ? x : y. Every lane starts from +0.0, so a lane only ever
    // holds +0.0 or a value above zero, and folding the lanes by the same rule gives
    // the largest value above zero, which is what the scalar loop finds.
    double best = 0.0;
    int32_t i = 0;
    __m128d a = _mm_setzero_pd(), b = _mm_setzero_pd();
    for (; i + 4 <= n; i += 4) {
        a = _mm_max_pd(_mm_loadu_pd(v + i), a);
        b = _mm_max_pd(_mm_loadu_pd(v + i + 2), b);
    }
    alignas(16) double lanes[4];
    _mm_store_pd(lanes, a);
    _mm_store_pd(lanes + 2, b);
    for (const double l : lanes) best = l > best ? l : best;
    for (; i < n; ++i) best = v[i] > best ? v[i] : best;
    return best;
}

int32_t FirstEqualSse2(const double* v, int32_t n, double value) noexcept {
    // cmpeqpd is the scalar ==, lane by lane; the lowest set bit of the mask is the
    // first match of the group of four.
    const __m128d target = _mm_set1_pd(value);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int lo = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + i), target));
        const int hi = _mm_movemask_pd(_mm_cmpeq_pd(_mm_loadu_pd(v + i + 2), target));
        const int mask = lo | (hi << 2);
        if (mask != 0) return i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    for (; i < n; ++i) {
        if (v[i] == value) return i;
    }
    return n;
}

}  // namespace

const FrameKernelTable kSse2Kernels = {&ScaleWindowPeakSse2, &LargestAboveZeroSse2,
                                       &FirstEqualSse2};

}  // namespace echolad::kernel_detail
