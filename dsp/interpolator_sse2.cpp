// SPDX-License-Identifier: GPL-3.0-or-later
// The interpolator's tap loops with 128-bit SSE2 vectors (the portable loops off
// x86): the table the CPU runs when it lacks AVX2+FMA.
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dsp/interpolator_internal.h"

namespace echolad::sinc_detail {

void TapSumsSse2(const double* samples, const double* sw, const double* offset, double f,
                 int32_t taps, double* acc, double* wsum) {
#if defined(__SSE2__)
    const __m128d vf = _mm_set1_pd(f), one = _mm_set1_pd(1.0);
    __m128d acc_a = _mm_setzero_pd(), acc_b = _mm_setzero_pd();
    __m128d sum_a = _mm_setzero_pd(), sum_b = _mm_setzero_pd();
    for (int32_t m = 0; m < taps; m += 4) {
        const __m128d da = _mm_add_pd(vf, _mm_loadu_pd(offset + m));
        const __m128d db = _mm_add_pd(vf, _mm_loadu_pd(offset + m + 2));
        const __m128d inv = _mm_div_pd(one, _mm_mul_pd(da, db));
        const __m128d wa = _mm_mul_pd(_mm_loadu_pd(sw + m), _mm_mul_pd(db, inv));
        const __m128d wb = _mm_mul_pd(_mm_loadu_pd(sw + m + 2), _mm_mul_pd(da, inv));
        sum_a = _mm_add_pd(sum_a, wa);
        sum_b = _mm_add_pd(sum_b, wb);
        acc_a = _mm_add_pd(acc_a, _mm_mul_pd(wa, _mm_loadu_pd(samples + m)));
        acc_b = _mm_add_pd(acc_b, _mm_mul_pd(wb, _mm_loadu_pd(samples + m + 2)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(sum_a, sum_b));
    *wsum = lanes[0] + lanes[1];
    _mm_storeu_pd(lanes, _mm_add_pd(acc_a, acc_b));
    *acc = lanes[0] + lanes[1];
#else
    double a = 0.0, w = 0.0;
    for (int32_t m = 0; m < taps; ++m) {
        const double weight = sw[m] / (f + offset[m]);
        w += weight;
        a += weight * samples[m];
    }
    *acc = a;
    *wsum = w;
#endif
}

double DotSse2(const double* samples, const double* weights, int32_t taps) {
#if defined(__SSE2__)
    __m128d acc_a = _mm_setzero_pd(), acc_b = _mm_setzero_pd();
    for (int32_t m = 0; m < taps; m += 4) {
        acc_a = _mm_add_pd(acc_a, _mm_mul_pd(_mm_loadu_pd(weights + m), _mm_loadu_pd(samples + m)));
        acc_b = _mm_add_pd(
            acc_b, _mm_mul_pd(_mm_loadu_pd(weights + m + 2), _mm_loadu_pd(samples + m + 2)));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(acc_a, acc_b));
    return lanes[0] + lanes[1];
#else
    double a = 0.0;
    for (int32_t m = 0; m < taps; ++m) a += weights[m] * samples[m];
    return a;
#endif
}

void DotsSse2(const double* input, const int32_t* centre, const double* weights, int32_t taps,
              int32_t count, double* acc) {
    for (int32_t i = 0; i < count; ++i) {
        acc[i] = DotSse2(input + centre[i], weights + static_cast<size_t>(i) * taps, taps);
    }
}

#if defined(__SSE2__)
const SincKernels kSse2SincKernels = {&TapSumsSse2, &DotsSse2, 2};
#else
const SincKernels kSse2SincKernels = {&TapSumsSse2, &DotsSse2, 0};
#endif

}  // namespace echolad::sinc_detail
