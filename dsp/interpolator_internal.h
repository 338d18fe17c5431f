// Private to the interpolator: the per-instruction-set tap loop.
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

}  // namespace echolad::sinc_detail
