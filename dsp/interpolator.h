// Windowed-sinc interpolator: resamples Input[0..InputLen-1] to OutputLen values.
// Output sample s sits at x = s * (InputLen - 1) / (OutputLen - 1) and is
//   sum_m Sinc(x - j) * w[m] * Input[j]  /  sum_m Sinc(x - j) * w[m],
//   j = floor(x) - HalfWidth + m, m = 0..2*HalfWidth,
// w the kernel window of WindowKind (see dsp/windows.h, KernelWindow). Taps outside the
// input count as silence but their weights still count in the sum. A zero weight sum
// gives 0.0. The sinc is never widened for decimation.
//
// Threading: a plain function without state; any thread, one call per output array.
// SincResample allocates nothing for HalfWidth up to kMaxSincHalfWidth and InputLen up to
// 4096 (its per-call arrays live on the stack, about 40 KiB); beyond that they go on the
// heap for the duration of the call. Neither function takes a lock or does I/O.
#pragma once

#include <atomic>
#include <cstdint>

namespace echolad {

inline constexpr int32_t kMaxSincHalfWidth = 64;

// Returns without touching Output when OutputLen < 2, InputLen < 2 or HalfWidth < 1.
// WindowKind is compared as unsigned: outside 0..9 every output is 0.0.
// stop_flag (the caller passes &ClosingFlag; may be nullptr) is read once after each
// output sample with relaxed order; when it is non-zero the call returns, and outputs
// s + 1 .. OutputLen - 1 keep their previous contents.
// No sine per tap: sin(pi*(x - j)) only changes sign from tap to tap, and its common
// magnitude cancels in the ratio; results match SincResampleDirect within float rounding.
void SincResample(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                  int32_t HalfWidth, int32_t WindowKind,
                  const std::atomic<uint8_t>* stop_flag = nullptr);

// Reference evaluation with one Sinc per tap (2*HalfWidth + 1 sines per output), same
// contract; the tests and the benchmark compare SincResample with it.
void SincResampleDirect(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                        int32_t HalfWidth, int32_t WindowKind,
                        const std::atomic<uint8_t>* stop_flag = nullptr);

}  // namespace echolad
