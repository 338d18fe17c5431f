// SPDX-License-Identifier: GPL-3.0-or-later
// FFT routines with 128-bit SSE2 vectors (the x86-64 baseline).
#include <emmintrin.h>
#include <xmmintrin.h>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"

#define ECHOLAD_FFT_AVX2 0

namespace echolad::fft_detail {
namespace sse2 {
#include "dsp/fft_simd.inc"
}  // namespace sse2

void FillSse2Routines(FftRoutinePair* routines, ReorderRoutines* reorder) {
    *reorder = ReorderRoutines{};
    sse2::FillFrom<kFftSizeCount>(routines, reorder);
    reorder->to_natural = &sse2::ToNatural;
    reorder->to_scrambled = &sse2::ToScrambled;
}

}  // namespace echolad::fft_detail
