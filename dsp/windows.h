// Window functions: the ten analysis windows, the 1024-entry analysis table and the
// kernel windows of the resampler. Window numbering (WindowKind, FFTWindowNum, the window
// menu): 0 rectangular, 1 Gaussian, 2 Hamming, 3 triangular, 4 Lanczos, 5 Hann,
// 6 Blackman, 7 Nuttall, 8 flat top, 9 sine. No window is normalised.
//
// Threading: AnalysisWindow is written by BuildAnalysisWindow and read by the block
// analysis, both on the GUI thread only, so a frame never sees a half-built table. The
// other functions are pure (any thread). Nothing here allocates or locks.
#pragma once

#include <array>
#include <cstdint>

namespace echolad {

inline constexpr int32_t kAnalysisWindowSize = 1024;
inline constexpr uint8_t kWindowKindCount = 10;

// The analysis window; all zeros until the first successful build. GUI thread only.
inline std::array<float, kAnalysisWindowSize> AnalysisWindow{};

// sin(pi*x) / (pi*x); exactly 1 for x == 0 (exact comparison, no tolerance).
double Sinc(double x);

// Value of window `kind` at index i of the periodic analysis form over N = 1024
// (x = i / N, angles 2*pi*x .. 8*pi*x), in double. Kinds above 9 give 0.
double AnalysisWindowValue(uint8_t kind, int32_t i);

// Fills table[0..1023] with window `kind` (each value rounded to float) and returns
// true; for a kind above 9 writes nothing and returns false.
bool FillAnalysisWindow(uint8_t kind, float* table);

// Caption of LabelWindow for `kind` (UTF-8, e.g. "Окно Ханна"); nullptr above 9.
const char* WindowLabel(uint8_t kind);

// The table half of the main window's BuildWindowTable: fills AnalysisWindow for `kind`
// and returns the caption to show, or nullptr (table untouched, caption to be left as it
// is) for a kind above 9. GUI thread only. The handler is then just:
//   if (const char* caption = BuildAnalysisWindow(kind)) LabelWindow.caption = caption;
const char* BuildAnalysisWindow(uint8_t kind);

// Kernel form used by the resampler: weights[0..k] over the length k (symmetric, both
// ends evaluated, angles 2*pi*i/k .. 8*pi*i/k without rounding i/k first), in double.
// A kind outside 0..9 (compared as unsigned) gives all-zero weights. k >= 1.
void KernelWindow(int32_t kind, int32_t k, double* weights);

}  // namespace echolad
