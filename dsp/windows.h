// SPDX-License-Identifier: GPL-3.0-or-later
// Window functions: the ten analysis windows, the 1024-entry analysis table and the
// kernel windows of the resampler, numbered as WindowFunction says (the numbers are
// those of the settings key FFTWindowNum and of WindowKind). No window is normalised.
//
// Threading: AnalysisWindow is written by FillAnalysisWindow(kind, AnalysisWindow.data())
// and read by the block analysis, both on the GUI thread only, so a frame never sees a
// half-built table. The other functions are pure (any thread). Nothing here allocates
// or locks.
#pragma once

#include <array>
#include <cstdint>

namespace echolad {

inline constexpr int32_t kAnalysisWindowSize = 1024;

// The ten window functions. A stored kind may hold any byte; only these ten
// name a window.
enum class WindowFunction : uint8_t {
    Rectangular = 0,
    Gaussian = 1,
    Hamming = 2,
    Triangular = 3,
    Lanczos = 4,
    Hann = 5,
    Blackman = 6,
    Nuttall = 7,
    FlatTop = 8,
    Sine = 9,
};
inline constexpr uint8_t kWindowKindCount = 10;

// The analysis window; all zeros until the first successful build. GUI thread only.
inline std::array<float, kAnalysisWindowSize> AnalysisWindow{};

// sin(pi*x) / (pi*x); exactly 1 for x == 0 (exact comparison, no tolerance).
double Sinc(double x);

// Value of window `kind` at index i of the periodic analysis form over N = 1024
// (x = i / N, angles 2*pi*x .. 8*pi*x), in double. Kinds above 9 give 0.
double AnalysisWindowValue(WindowFunction kind, int32_t i);

// Fills table[0..1023] with window `kind` (each value rounded to float) and returns
// true; for a kind above 9 writes nothing and returns false.
bool FillAnalysisWindow(WindowFunction kind, float* table);

// Kernel form used by the resampler: weights[0..k] over the length k (symmetric, both
// ends evaluated, angles 2*pi*i/k .. 8*pi*i/k without rounding i/k first), in double.
// A kind outside 0..9 (compared as unsigned) gives all-zero weights. k >= 1.
void KernelWindow(int32_t kind, int32_t k, double* weights);

}  // namespace echolad
