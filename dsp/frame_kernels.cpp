// SPDX-License-Identifier: GPL-3.0-or-later
// Frame kernels: the choice of form at module start and the entries that use it.
#include "dsp/frame_kernels.h"

#include "dsp/frame_kernels_internal.h"

namespace echolad {
namespace {

bool CpuHasSse2() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("sse2");
#else
    return false;
#endif
}

struct Choice {
    bool sse2 = CpuHasSse2();
    const FrameKernelTable* active =
        sse2 ? &kernel_detail::kSse2Kernels : &kernel_detail::kScalarKernels;
};
const Choice g_choice;

}  // namespace

const FrameKernelTable& FrameKernelsFor(KernelIsa isa) noexcept {
    return isa == KernelIsa::kSse2 ? kernel_detail::kSse2Kernels : kernel_detail::kScalarKernels;
}

bool KernelIsaAvailable(KernelIsa isa) noexcept {
    return isa == KernelIsa::kScalar || (isa == KernelIsa::kSse2 && g_choice.sse2);
}

KernelIsa FrameKernelActiveIsa() noexcept {
    return g_choice.sse2 ? KernelIsa::kSse2 : KernelIsa::kScalar;
}

const char* KernelIsaName(KernelIsa isa) noexcept {
    return isa == KernelIsa::kSse2 ? "sse2" : "scalar";
}

float ScaleWindowPeak(const float* samples, float scale, const float* window, int32_t n,
                      Complex* frame, float peak) noexcept {
    return g_choice.active->scale_window_peak(samples, scale, window, n, frame, peak);
}

double LargestAboveZero(const double* v, int32_t n) noexcept {
    return g_choice.active->largest_above_zero(v, n);
}

int32_t FirstEqual(const double* v, int32_t n, double value) noexcept {
    return g_choice.active->first_equal(v, n, value);
}

}  // namespace echolad
