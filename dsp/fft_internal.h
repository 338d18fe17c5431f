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

// The reorder step of one instruction set: copies data[0..n-1] (n >= 4) to `copy`, then
// writes it back as data[i] = copy[order[i]] (natural order) or data[order[i]] = copy[i]
// (scrambled order), order = ReorderTable(n). `half` is ReorderTable(n / 2).
struct ReorderRoutines {
    void (*to_natural)(Complex* data, Complex* copy, int32_t n, const uint16_t* order,
                       const uint16_t* half);
    void (*to_scrambled)(Complex* data, Complex* copy, int32_t n, const uint16_t* order,
                         const uint16_t* half);
};

// Fill routines[0..15] (entry m - 1 serves n = 2^m) with one instruction set's routines.
void FillScalarRoutines(FftRoutinePair* routines, ReorderRoutines* reorder);
void FillSse2Routines(FftRoutinePair* routines, ReorderRoutines* reorder);
void FillAvx2Routines(FftRoutinePair* routines, ReorderRoutines* reorder);

}  // namespace echolad::fft_detail
