// SPDX-License-Identifier: GPL-3.0-or-later
// The frame kernels in portable C++: the reference the vector forms are tested against.
#include <cmath>

#include "dsp/frame_kernels_internal.h"

namespace echolad::kernel_detail {
namespace {

float ScaleWindowPeakScalar(const float* samples, float scale, const float* window, int32_t n,
                            Complex* frame, float peak) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        const float v = samples[i] * scale;
        const float mag = std::fabs(v);
        peak = mag > peak ? mag : peak;
        frame[i] = Complex{v * window[i], 0.0f};
    }
    return peak;
}

double LargestAboveZeroScalar(const double* v, int32_t n) noexcept {
    double best = 0.0;
    for (int32_t i = 0; i < n; ++i) best = v[i] > best ? v[i] : best;
    return best;
}

int32_t FirstEqualScalar(const double* v, int32_t n, double value) noexcept {
    for (int32_t i = 0; i < n; ++i) {
        if (v[i] == value) return i;
    }
    return n;
}

}  // namespace

const FrameKernelTable kScalarKernels = {&ScaleWindowPeakScalar, &LargestAboveZeroScalar,
                                         &FirstEqualScalar};

}  // namespace echolad::kernel_detail
