// SPDX-License-Identifier: GPL-3.0-or-later
// FFT engine: in-place complex transforms of 2^m values, m = 1..16.
//
// Conjugate-pair split-radix. The forward direction (decimation in frequency)
//   X[k] = sum_j x[j] * e^(+2*pi*i*j*k/n)      (positive exponent, never scaled)
// leaves bin k at position ReorderTable(n)[k] ("scrambled order"); the inverse direction
// (decimation in time)
//   x[j] = s * sum_k X[k] * e^(-2*pi*i*j*k/n)  (s = 1/n with the scale flag, else 1)
// takes its input in that scrambled order and leaves natural order. The reorder flag of
// FFT converts between natural and scrambled order through the scratch area.
//
// Threading and allocation:
// - Module start is a static initialiser of fft.cpp: every table below is built before
//   main() runs and is read-only afterwards, so any thread may read the tables. Do not
//   call FFT from another file's static initialiser (the order is unspecified).
// - FFT allocates nothing, takes no lock and computes no sine or cosine; it is safe on a
//   real-time thread.
// - The engine's own scratch area (FftScratch, 65536 values, static storage) is shared:
//   calls that reorder without a caller scratch area must all come from one thread (the
//   GUI thread, the block analysis). A call with its own scratch area, or without the
//   reorder flag, touches only its arguments and may run on any thread.
// - The array, the caller scratch area and their sizes are not validated; the scratch
//   area must not overlap the array.
// - With reordering, the scratch area's content after a call is unspecified (each call
//   overwrites what it uses before reading it).
// - The routines are chosen once at module start: AVX2+FMA when the CPU has both
//   (__builtin_cpu_supports), else SSE2.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/complex.h"

namespace echolad {

inline constexpr int32_t kFftMinSize = 2;
inline constexpr int32_t kFftMaxSize = 65536;
inline constexpr int kFftSizeCount = 16;  // n = 2^1 .. 2^16

// One routine per size and direction; each takes only the array.
using FftRoutine = void (*)(Complex* data);
struct FftRoutinePair {
    FftRoutine forward;
    FftRoutine inverse;
};

// The instruction set the routines were compiled for. The best one the CPU has is chosen
// at module start (AVX2+FMA, else SSE2); the portable scalar routines give the same
// results within float rounding.
enum class FftIsa : uint8_t { kScalar, kSse2, kAvx2 };

// True when n is one of the 16 supported sizes. Any thread.
bool FftSizeSupported(int32_t n);

// In-place transform of data[0..n-1]. Unsupported n: returns at once, data untouched.
// Forward: the forward routine, then (reorder) data[i] = copy[ReorderTable(n)[i]]; the
// scale flag is ignored. Inverse: (scale) every float times 2^-m, (reorder)
// data[ReorderTable(n)[i]] = copy[i], then the inverse routine. The copy goes to scratch
// (at least n values) when given, else to FftScratch. See the threading notes above.
void FFT(Complex* data, int32_t n, bool inverse, bool scale, bool reorder,
         Complex* scratch = nullptr);

// The same steps with the routines of a given instruction set (tests and benchmarks
// compare the variants). Requires FftIsaAvailable(isa); otherwise it does nothing.
void FftWithIsa(FftIsa isa, Complex* data, int32_t n, bool inverse, bool scale, bool reorder,
                Complex* scratch = nullptr);
bool FftIsaAvailable(FftIsa isa);  // compiled in and supported by this CPU
FftIsa FftActiveIsa();             // the one FFT uses
const char* FftIsaName(FftIsa isa);

// Read-only tables built at module start (any thread).
// ReorderTable(n): n entries, a permutation of 0..n-1; nullptr for an unsupported n.
const uint16_t* ReorderTable(int32_t n);
// TwiddleTable(n), n = 32..65536: entry j (j = 1..TwiddleCount(n)) at index j holds
// (cos, sin) of j*2*pi/n as floats. Index 0 holds (1, 0) and index TwiddleCount(n) + 1
// (n >= 1024 only) holds (C1, C1): the k = 0 and k = n/8 points of the passes, kept
// beside the entries so a vector loop can load whole groups. nullptr below 32.
const Complex* TwiddleTable(int32_t n);
// n/4 - 1 for n = 32..512, n/8 - 1 for n = 1024..65536, 0 otherwise.
int32_t TwiddleCount(int32_t n);
// Entry m - 1 serves n = 2^m; the routines of FftActiveIsa().
const std::array<FftRoutinePair, kFftSizeCount>& FftRoutineTable();

// Float constants of the codelets and passes.
inline constexpr float kFftC1 = 0.70710677f;  // sqrt(1/2)
inline constexpr float kFftC2 = 0.9238795f;   // cos(pi/8)
inline constexpr float kFftC3 = 0.38268343f;  // sin(pi/8)

}  // namespace echolad
