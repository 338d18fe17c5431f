// SPDX-License-Identifier: GPL-3.0-or-later
// The interpolator's tap loop with 256-bit AVX2 vectors and FMA. This file alone is
// compiled with -mavx2 -mfma and uses nothing but intrinsics.
#include <immintrin.h>

#include <cstddef>

#include "dsp/interpolator_internal.h"

namespace echolad::sinc_detail {

void TapSumsAvx2(const double* samples, const double* sw, const double* offset, double f,
                 int32_t taps, double* acc, double* wsum) {
    const __m256d vf = _mm256_set1_pd(f), one = _mm256_set1_pd(1.0);
    __m256d acc_a = _mm256_setzero_pd(), acc_b = _mm256_setzero_pd();
    __m256d sum_a = _mm256_setzero_pd(), sum_b = _mm256_setzero_pd();
    for (int32_t m = 0; m < taps; m += 8) {
        const __m256d da = _mm256_add_pd(vf, _mm256_loadu_pd(offset + m));
        const __m256d db = _mm256_add_pd(vf, _mm256_loadu_pd(offset + m + 4));
        const __m256d inv = _mm256_div_pd(one, _mm256_mul_pd(da, db));
        const __m256d wa = _mm256_mul_pd(_mm256_loadu_pd(sw + m), _mm256_mul_pd(db, inv));
        const __m256d wb = _mm256_mul_pd(_mm256_loadu_pd(sw + m + 4), _mm256_mul_pd(da, inv));
        sum_a = _mm256_add_pd(sum_a, wa);
        sum_b = _mm256_add_pd(sum_b, wb);
        acc_a = _mm256_fmadd_pd(wa, _mm256_loadu_pd(samples + m), acc_a);
        acc_b = _mm256_fmadd_pd(wb, _mm256_loadu_pd(samples + m + 4), acc_b);
    }
    const __m256d sum = _mm256_add_pd(sum_a, sum_b), total = _mm256_add_pd(acc_a, acc_b);
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(sum), _mm256_extractf128_pd(sum, 1));
    const __m128d a2 = _mm_add_pd(_mm256_castpd256_pd128(total), _mm256_extractf128_pd(total, 1));
    *wsum = _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    *acc = _mm_cvtsd_f64(_mm_add_sd(a2, _mm_unpackhi_pd(a2, a2)));
}

double DotAvx2(const double* samples, const double* weights, int32_t taps) {
    __m256d acc_a = _mm256_setzero_pd(), acc_b = _mm256_setzero_pd();
    for (int32_t m = 0; m < taps; m += 8) {
        acc_a = _mm256_fmadd_pd(_mm256_loadu_pd(weights + m), _mm256_loadu_pd(samples + m), acc_a);
        acc_b = _mm256_fmadd_pd(_mm256_loadu_pd(weights + m + 4), _mm256_loadu_pd(samples + m + 4),
                                acc_b);
    }
    const __m256d total = _mm256_add_pd(acc_a, acc_b);
    const __m128d a2 = _mm_add_pd(_mm256_castpd256_pd128(total), _mm256_extractf128_pd(total, 1));
    return _mm_cvtsd_f64(_mm_add_sd(a2, _mm_unpackhi_pd(a2, a2)));
}

void DotsAvx2(const double* input, const int32_t* centre, const double* weights, int32_t taps,
              int32_t count, double* acc) {
    // One output after another with nothing between them, so that the out-of-order core
    // overlaps the sums of several outputs.
    for (int32_t i = 0; i < count; ++i) {
        acc[i] = DotAvx2(input + centre[i], weights + static_cast<size_t>(i) * taps, taps);
    }
}

const SincKernels kAvx2SincKernels = {&TapSumsAvx2, &DotsAvx2, 4};

}  // namespace echolad::sinc_detail
