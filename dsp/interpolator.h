// SPDX-License-Identifier: GPL-3.0-or-later
// Windowed-sinc interpolator: resamples Input[0..InputLen-1] to OutputLen values.
// Output sample s sits at x = s * (InputLen - 1) / (OutputLen - 1) and is
//   sum_m Sinc(x - j) * w[m] * Input[j]  /  sum_m Sinc(x - j) * w[m],
//   j = floor(x) - HalfWidth + m, m = 0..2*HalfWidth,
// w the kernel window of WindowKind (see dsp/windows.h, KernelWindow). Taps outside the
// input count as silence but their weights still count in the sum. A zero weight sum
// gives 0.0. The sinc is never widened for decimation.
//
// Threading: plain functions without state; any thread, one call per output array.
// SincResample allocates nothing for HalfWidth up to kMaxSincHalfWidth and InputLen up to
// 4096 (its per-call arrays live on the stack, about 40 KiB); beyond that they go on the
// heap for the duration of the call. Neither function takes a lock or does I/O.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

namespace echolad {

inline constexpr int32_t kMaxSincHalfWidth = 64;

// Returns without touching Output when OutputLen < 2, InputLen < 2, HalfWidth < 1 or
// HalfWidth >= 2^30 (the kernel length 2 * HalfWidth would not fit 32 bits).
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

// SincResample with its tap weights worked out in advance, for a caller that resamples
// arrays of the same lengths again and again (the scope view, every frame). A plan holds,
// for each output of a chosen stretch first .. first + count - 1, the weights of its taps
// exactly as SincResample forms them; a run is then one dot product per output and gives
// bit for bit the values SincResample writes to those outputs (the same tap loop, the same
// order of sums). The other outputs are left alone.
//
// Threading: one thread owns a plan; Prepare and Run are not safe against each other.
// Memory: the constructor allocates all storage for the largest sizes given; Prepare and
// Run allocate nothing, take no lock and do no I/O.
class SincPlan {
  public:
    SincPlan(int32_t MaxInputLen, int32_t MaxOutputs, int32_t MaxHalfWidth);
    SincPlan(const SincPlan&) = delete;
    SincPlan& operator=(const SincPlan&) = delete;

    // Makes the weights for outputs first .. first + count - 1 of the resampling of
    // InputLen values to OutputLen. Does nothing when called again with the same six
    // values. Returns false, and leaves a plan whose Run touches nothing, when SincResample
    // would not touch Output (OutputLen < 2, InputLen < 2, HalfWidth < 1), when the stretch
    // is not inside 0 .. OutputLen - 1 or empty, or when a size exceeds the constructor's.
    // Costs about two SincResample calls over the stretch.
    bool Prepare(int32_t InputLen, int32_t OutputLen, int32_t HalfWidth, int32_t WindowKind,
                 int32_t first, int32_t count);

    // Output[s] for s = first .. first + count - 1 from Input[0 .. InputLen - 1], the same
    // values as SincResample(Input, Output, InputLen, OutputLen, HalfWidth, WindowKind).
    // stop_flag as for SincResample: read after each output; when set, the later outputs of
    // the stretch keep their previous contents.
    void Run(const float* Input, float* Output,
             const std::atomic<uint8_t>* stop_flag = nullptr) noexcept;

    bool Ready() const noexcept { return ready_; }

  private:
    int32_t maxInput_, maxOutputs_, maxHalfWidth_;
    int32_t inputLen_ = 0, outputLen_ = 0, halfWidth_ = 0, windowKind_ = 0;
    int32_t first_ = 0, count_ = 0, padded_ = 0;
    bool ready_ = false;
    std::vector<double> weights_;    // count_ x padded_ tap weights
    std::vector<double> wsum_;       // per output: the sum of its weights (0 gives 0.0)
    std::vector<int32_t> centre_;    // per output: c, its taps read input_[c .. c + padded_ - 1]
    std::vector<uint8_t> onSample_;  // per output: 1 when x is a whole number (f = 0)
    std::vector<double> acc_;        // per output: the weighted sum of a run
    std::vector<double> input_;      // the input as doubles between HalfWidth zeros and padding
};

}  // namespace echolad
