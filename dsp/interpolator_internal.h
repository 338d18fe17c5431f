// SPDX-License-Identifier: GPL-3.0-or-later
// Private to the interpolator: the per-instruction-set tap loops, one table
// per file (interpolator_sse2.cpp, interpolator_avx2.cpp); interpolator.cpp
// chooses the table when the program loads (dsp/cpu_features.h).
#pragma once

#include <cstdint>

namespace echolad::sinc_detail {

// Sums over the taps of one output sample without their common factor sin(pi*f)/pi:
//   acc = sum_m sw[m] * samples[m] / (f + offset[m]),  wsum = sum_m sw[m] / (f + offset[m])
// for m = 0 .. taps - 1, taps a multiple of 8 (padding taps carry sw = 0, offset = 1).
// Each division serves two taps: 1/a = b / (a*b), 1/b = a / (a*b).
using TapSums = void (*)(const double* samples, const double* sw, const double* offset, double f,
                         int32_t taps, double* acc, double* wsum);

// SSE2 doubles (the portable loop off x86).
void TapSumsSse2(const double* samples, const double* sw, const double* offset, double f,
                 int32_t taps, double* acc, double* wsum);
// Built with AVX2+FMA; call only when the CPU has both.
void TapSumsAvx2(const double* samples, const double* sw, const double* offset, double f,
                 int32_t taps, double* acc, double* wsum);

// The weights the tap loops form, tap by tap: the vector loops pair tap m with tap m + pair
// (pair 4 for TapSumsAvx2, 2 for TapSumsSse2) and share one division between them; pair 0
// is the portable loop's sw[m] / (f + offset[m]).
void FormWeights(const double* sw, const double* offset, double f, int32_t padded, int32_t pair,
                 double* weights);

// acc of the same loop with each tap's weight already formed (weights[m] the value the
// loop computes for tap m, padding taps 0): the same lanes, the same order of sums, so
// the same double. Each matches TapSums: the SSE2 one for TapSumsSse2, the AVX2 one for
// TapSumsAvx2.
using Dot = double (*)(const double* samples, const double* weights, int32_t taps);
double DotSse2(const double* samples, const double* weights, int32_t taps);
double DotAvx2(const double* samples, const double* weights, int32_t taps);

// acc[i] = dot(input + centre[i], weights + i * taps, taps) for i = 0 .. count - 1.
using Dots = void (*)(const double* input, const int32_t* centre, const double* weights,
                      int32_t taps, int32_t count, double* acc);
void DotsSse2(const double* input, const int32_t* centre, const double* weights, int32_t taps,
              int32_t count, double* acc);
void DotsAvx2(const double* input, const int32_t* centre, const double* weights, int32_t taps,
              int32_t count, double* acc);

// One instruction set's loops: the tap sums, the plan's dots and the pair
// its vector loops form the weights with (see FormWeights).
struct SincKernels {
    TapSums tapSums;
    Dots dots;
    int32_t pair;
};
extern const SincKernels kSse2SincKernels;
extern const SincKernels kAvx2SincKernels;  // run only when the CPU has AVX2 and FMA

}  // namespace echolad::sinc_detail
