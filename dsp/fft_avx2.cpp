// SPDX-License-Identifier: GPL-3.0-or-later
// FFT routines with 256-bit AVX2 vectors and FMA. This file alone is compiled with
// -mavx2 -mfma; its routines run only after module start has seen both in the CPU.
#include <immintrin.h>

#include "dsp/fft.h"
#include "dsp/fft_internal.h"

#define ECHOLAD_FFT_AVX2 1

namespace echolad::fft_detail {
namespace avx2 {
#include "dsp/fft_simd.inc"
}  // namespace avx2

void FillAvx2Routines(FftRoutinePair* routines, ReorderRoutines* reorder) {
    avx2::FillLaneTwiddles();
    *reorder = ReorderRoutines{};
    avx2::FillFrom<kFftSizeCount>(routines, reorder);
    reorder->to_natural = &avx2::ToNatural;
    reorder->to_scrambled = &avx2::ToScrambled;
}

}  // namespace echolad::fft_detail
