// SPDX-License-Identifier: GPL-3.0-or-later
// Frame kernels: the choice of form at module start and the entries that use it.
#include "dsp/frame_kernels.h"

#include "dsp/cpu_features.h"
#include "dsp/frame_kernels_internal.h"

namespace echolad {
namespace {

struct Choice {
    bool sse2 = CpuHasSse2();
    const FrameKernelTable* active =
        sse2 ? &kernel_detail::kSse2Kernels : &kernel_detail::kScalarKernels;
};
const Choice gChoice;

}  // namespace

const FrameKernelTable& FrameKernelsFor(KernelIsa isa) noexcept {
    return isa == KernelIsa::kSse2 ? kernel_detail::kSse2Kernels : kernel_detail::kScalarKernels;
}

bool KernelIsaAvailable(KernelIsa isa) noexcept {
    return isa == KernelIsa::kScalar || (isa == KernelIsa::kSse2 && gChoice.sse2);
}

KernelIsa FrameKernelActiveIsa() noexcept {
    return gChoice.sse2 ? KernelIsa::kSse2 : KernelIsa::kScalar;
}

const char* KernelIsaName(KernelIsa isa) noexcept {
    return isa == KernelIsa::kSse2 ? "sse2" : "scalar";
}

float ScaleWindowPeak(const float* samples, float scale, const float* window, int32_t n,
                      Complex* frame, float peak) noexcept {
    return gChoice.active->scale_window_peak(samples, scale, window, n, frame, peak);
}

double LargestAboveZero(const double* v, int32_t n) noexcept {
    return gChoice.active->largest_above_zero(v, n);
}

int32_t FirstEqual(const double* v, int32_t n, double value) noexcept {
    return gChoice.active->first_equal(v, n, value);
}

}  // namespace echolad
