// Private to the FFT engine: what the per-instruction-set routine files share with
// fft.cpp. Not part of the public interface.
#pragma once

#include <cstdint>

#include "dsp/complex.h"

namespace echolad {
struct FftRoutinePair;
}

namespace echolad::fft_detail {

// TwiddleLookup[m] = TwiddleTable(2^m) (slot 0 = (1, 0)); set at module start before any
// routine runs, read-only afterwards.
extern const Complex* TwiddleLookup[17];

// Fill routines[0..15] (entry m - 1 serves n = 2^m) with one instruction set's routines.
void FillScalarRoutines(FftRoutinePair* routines);
void FillSse2Routines(FftRoutinePair* routines);
void FillAvx2Routines(FftRoutinePair* routines);

}  // namespace echolad::fft_detail
