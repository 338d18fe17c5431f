// SPDX-License-Identifier: GPL-3.0-or-later
// Vector kernels of the block analysis: the sample intake of one channel and the peak
// search of the phase views. Each kernel has a portable scalar form and an SSE2 form
// that gives bit for bit the same results (the tests compare them on every input
// class, NaNs and signed zeros among them); the form the CPU runs best is chosen once
// at module start, as the FFT's routines are.
//
// Threading: plain functions over their arguments; any thread. None allocates, locks
// or does I/O. The choice of form is made by a static initialiser of
// frame_kernels.cpp and is read-only afterwards: do not call these from another
// file's static initialiser.
#pragma once

#include <cstdint>

#include "dsp/complex.h"

namespace echolad {

// The instruction sets the kernels are compiled for.
enum class KernelIsa : uint8_t { kScalar, kSse2 };

struct FrameKernelTable {
    // For i = 0 .. n - 1: v = samples[i] * scale (float); frame[i] = (v * window[i], 0);
    // the largest |v| above peak is kept, a strictly greater value replacing it (a NaN
    // never does). Returns that peak. frame must not overlap samples or window.
    float (*scale_window_peak)(const float* samples, float scale, const float* window, int32_t n,
                               Complex* frame, float peak) noexcept;
    // The largest of v[0 .. n - 1] above zero, taken as best = v > best ? v : best from
    // best = +0.0 (NaNs and values at or below zero never win); +0.0 when none is above.
    double (*largest_above_zero)(const double* v, int32_t n) noexcept;
    // Index of the first v[i] == value in v[0 .. n - 1]; n when there is none.
    int32_t (*first_equal)(const double* v, int32_t n, double value) noexcept;
};

// The forms of one instruction set; requires KernelIsaAvailable(isa) (tests compare
// the forms; the analysis uses the chosen ones below).
const FrameKernelTable& FrameKernelsFor(KernelIsa isa) noexcept;
bool KernelIsaAvailable(KernelIsa isa) noexcept;  // compiled in and supported by this CPU
KernelIsa FrameKernelActiveIsa() noexcept;        // the one the functions below use
const char* KernelIsaName(KernelIsa isa) noexcept;

// The chosen forms.
float ScaleWindowPeak(const float* samples, float scale, const float* window, int32_t n,
                      Complex* frame, float peak) noexcept;
double LargestAboveZero(const double* v, int32_t n) noexcept;
int32_t FirstEqual(const double* v, int32_t n, double value) noexcept;

}  // namespace echolad
