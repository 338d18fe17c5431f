// SPDX-License-Identifier: GPL-3.0-or-later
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

// The reorder step of one instruction set, where it has a faster form than copying and
// permuting (any member may be nullptr: then FFT copies and permutes value by value).
// forward_into[m - 1](data, out): the forward routine of 2^m whose results land in out
//   (data keeps intermediate values); to_natural then gathers out into data in natural
//   order. inverse_from[m - 1](in, data): the inverse routine reading its scrambled
//   input from in; to_scrambled fills in from natural-order data first.
// `half` is ReorderTable(n / 2), `quarter` ReorderTable(n / 4) (nullptr for n = 4); n >= 4.
struct ReorderRoutines {
    void (*forward_into[16])(Complex* data, Complex* out);
    void (*inverse_from[16])(const Complex* in, Complex* data);
    void (*to_natural)(Complex* data, const Complex* scrambled, int32_t n, const uint16_t* half,
                       const uint16_t* quarter);
    void (*to_scrambled)(Complex* scrambled, const Complex* data, int32_t n, const uint16_t* half);
};

// Fill routines[0..15] (entry m - 1 serves n = 2^m) with one instruction set's routines.
void FillScalarRoutines(FftRoutinePair* routines, ReorderRoutines* reorder);
void FillSse2Routines(FftRoutinePair* routines, ReorderRoutines* reorder);
void FillAvx2Routines(FftRoutinePair* routines, ReorderRoutines* reorder);

}  // namespace echolad::fft_detail
