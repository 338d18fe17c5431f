// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/interpolator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "dsp/cpu_features.h"
#include "dsp/interpolator_internal.h"
#include "dsp/windows.h"

namespace echolad {
namespace {

// The tap loops of this CPU, chosen when the program loads.
const sinc_detail::SincKernels* const gSincKernels =
    CpuHasAvx2Fma() ? &sinc_detail::kAvx2SincKernels : &sinc_detail::kSse2SincKernels;

// Per-call arrays of doubles: `count` values on the stack up to kStack, else on the heap.
template <size_t kStack>
class CallArray {
  public:
    explicit CallArray(size_t count) {
        if (count > kStack) {
            heap_.resize(count);
            data_ = heap_.data();
        }
    }
    double* data() { return data_; }
    double& operator[](int64_t i) { return data_[i]; }

  private:
    double stack_[kStack];
    std::vector<double> heap_;
    double* data_ = stack_;
};

// One value per tap, padded to a multiple of eight.
constexpr size_t kStackTaps = 2 * kMaxSincHalfWidth + 8;
class TapArray : public CallArray<kStackTaps> {
  public:
    explicit TapArray(int32_t half_width)
        : CallArray<kStackTaps>(2 * static_cast<size_t>(half_width) + 8) {}
};

// KernelWeights: the window of the kind over K = 2 * HalfWidth, built per call.
class KernelWeights : public TapArray {
  public:
    KernelWeights(int32_t kind, int32_t half_width) : TapArray(half_width) {
        KernelWindow(kind, 2 * half_width, data());
    }
};

bool Guarded(int32_t input_len, int32_t output_len, int32_t half_width) {
    // From 2^30 on the kernel length 2 * HalfWidth no longer fits 32 bits: refused like the
    // half-widths below 1.
    return output_len < 2 || input_len < 2 || half_width < 1 || half_width >= (1 << 30);
}

bool StopRequested(const std::atomic<uint8_t>* stop_flag) {
    // Relaxed: a lone flag that only goes from clear to set; nothing is published with it.
    return stop_flag != nullptr && stop_flag->load(std::memory_order_relaxed) != 0;
}

}  // namespace

void SincResampleDirect(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                        int32_t HalfWidth, int32_t WindowKind,
                        const std::atomic<uint8_t>* stop_flag) {
    if (Guarded(InputLen, OutputLen, HalfWidth)) return;
    const double ratio = static_cast<double>(InputLen - 1) / (OutputLen - 1);
    KernelWeights w(WindowKind, HalfWidth);
    const int32_t k = 2 * HalfWidth;
    for (int32_t s = 0; s < OutputLen; ++s) {
        const double x = s * ratio;
        const auto c = static_cast<int64_t>(x);
        double acc = 0.0, wsum = 0.0;
        for (int32_t m = 0; m <= k; ++m) {
            const int64_t j = c - HalfWidth + m;
            const double weight = Sinc(x - static_cast<double>(j)) * w[m];
            const double sample = (j >= 0 && j < InputLen) ? Input[j] : 0.0;
            acc += weight * sample;
            wsum += weight;
        }
        Output[s] = wsum != 0.0 ? static_cast<float>(acc / wsum) : 0.0f;
        if (StopRequested(stop_flag)) return;
    }
}

namespace {

// The input as doubles with HalfWidth zeros before it and HalfWidth + 8 after it, so the
// taps of every output read a contiguous stretch; on the stack up to kStackInput values.
constexpr size_t kStackInput = 4096 + 2 * kMaxSincHalfWidth + 8;

}  // namespace

// The same sums without a sine per tap. For the taps j = c - HalfWidth + m, with f = x - c:
//   x - j = f + (HalfWidth - m)   (the same correctly rounded double as the direct x - j)
//   sin(pi * (x - j)) = sin(pi * f) * (-1)^(HalfWidth - m)
// so a tap's weight is A * (-1)^(HalfWidth - m) * w[m] / (x - j) with A = sin(pi * f) / pi
// common to all taps of the output. A is never 0 for 0 < f < 1, and it scales acc and
// wsum alike, so acc / wsum (and whether wsum is 0) does not depend on it: the sums are
// formed without it and no sine is needed at all. x - j is 0 only for f = 0 and
// m = HalfWidth, where Sinc(0) = 1 and every other tap has weight sin(0) = 0: there the
// output is w[HalfWidth] * Input[c] / w[HalfWidth].
void SincResample(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                  int32_t HalfWidth, int32_t WindowKind, const std::atomic<uint8_t>* stop_flag) {
    if (Guarded(InputLen, OutputLen, HalfWidth)) return;
    const sinc_detail::TapSums tap_sums = gSincKernels->tapSums;
    const double ratio = static_cast<double>(InputLen - 1) / (OutputLen - 1);
    KernelWeights w(WindowKind, HalfWidth);
    const int32_t taps = 2 * HalfWidth + 1, padded = (taps + 7) / 8 * 8;

    // Per tap: the window weight with its sign and HalfWidth - m; the padding taps carry
    // weight 0 and a non-zero divisor.
    TapArray sw(HalfWidth), offset(HalfWidth);
    for (int32_t m = 0; m < padded; ++m) {
        sw[m] = m >= taps ? 0.0 : (((HalfWidth - m) % 2 == 0) ? w[m] : -w[m]);
        offset[m] = m >= taps ? 1.0 : HalfWidth - m;
    }
    const size_t input_size = static_cast<size_t>(InputLen) + 2 * HalfWidth + 8;
    CallArray<kStackInput> input(input_size);
    for (size_t i = 0; i < input_size; ++i) input[static_cast<int64_t>(i)] = 0.0;
    for (int32_t i = 0; i < InputLen; ++i) input[i + HalfWidth] = Input[i];

    for (int32_t s = 0; s < OutputLen; ++s) {
        const double x = s * ratio;
        const auto c = static_cast<int64_t>(x);
        const double f = x - static_cast<double>(c);
        double acc = 0.0, wsum = 0.0;
        if (f == 0.0) {
            // The centre tap sits on the input sample: Sinc(0) = 1, the others are 0.
            wsum = w[HalfWidth];
            acc = w[HalfWidth] * input[c + HalfWidth];
        } else {
            // Taps j = c - HalfWidth + m sit at input[c + m].
            tap_sums(input.data() + c, sw.data(), offset.data(), f, padded, &acc, &wsum);
        }
        Output[s] = wsum != 0.0 ? static_cast<float>(acc / wsum) : 0.0f;
        if (StopRequested(stop_flag)) return;
    }
}

// The tap weights of one output exactly as the chosen tap loop forms them. The vector
// loops pair tap m with tap m + pair inside blocks of 2 * pair taps and share one division:
// inv = 1 / (a * b), weight(m) = sw[m] * (b * inv), weight(m + pair) = sw[m + pair] * (a * inv).
// pair 0: the portable loop's sw[m] / (f + offset[m]). Plain double operations, each
// rounded as the vector lane rounds it.
void sinc_detail::FormWeights(const double* sw, const double* offset, double f, int32_t padded,
                              int32_t pair, double* weights) {
    if (pair == 0) {
        for (int32_t m = 0; m < padded; ++m) weights[m] = sw[m] / (f + offset[m]);
        return;
    }
    for (int32_t b = 0; b < padded; b += 2 * pair) {
        for (int32_t k = 0; k < pair; ++k) {
            const double da = f + offset[b + k], db = f + offset[b + pair + k];
            const double inv = 1.0 / (da * db);
            weights[b + k] = sw[b + k] * (db * inv);
            weights[b + pair + k] = sw[b + pair + k] * (da * inv);
        }
    }
}

SincPlan::SincPlan(int32_t MaxInputLen, int32_t MaxOutputs, int32_t MaxHalfWidth)
    : maxInput_(std::max(MaxInputLen, 0)),
      maxOutputs_(std::max(MaxOutputs, 0)),
      maxHalfWidth_(std::clamp(MaxHalfWidth, 0, kMaxSincHalfWidth)) {
    const size_t taps = 2 * static_cast<size_t>(maxHalfWidth_) + 8;
    weights_.resize(static_cast<size_t>(maxOutputs_) * taps);
    wsum_.resize(static_cast<size_t>(maxOutputs_));
    centre_.resize(static_cast<size_t>(maxOutputs_));
    onSample_.resize(static_cast<size_t>(maxOutputs_));
    acc_.resize(static_cast<size_t>(maxOutputs_));
    input_.resize(static_cast<size_t>(maxInput_) + taps + 2 * static_cast<size_t>(maxHalfWidth_));
}

bool SincPlan::Prepare(int32_t InputLen, int32_t OutputLen, int32_t HalfWidth, int32_t WindowKind,
                       int32_t first, int32_t count) {
    if (ready_ && InputLen == inputLen_ && OutputLen == outputLen_ && HalfWidth == halfWidth_ &&
        WindowKind == windowKind_ && first == first_ && count == count_) {
        return true;
    }
    ready_ = false;
    if (Guarded(InputLen, OutputLen, HalfWidth) || InputLen > maxInput_ ||
        HalfWidth > maxHalfWidth_ || first < 0 || count < 1 || count > maxOutputs_ ||
        first > OutputLen - count) {
        return false;
    }
    inputLen_ = InputLen, outputLen_ = OutputLen, halfWidth_ = HalfWidth;
    windowKind_ = WindowKind, first_ = first, count_ = count;
    const int32_t taps = 2 * HalfWidth + 1;
    padded_ = (taps + 7) / 8 * 8;

    // The window, and per tap its weight with its sign and HalfWidth - m, as SincResample
    // sets them up.
    double w[2 * kMaxSincHalfWidth + 8];
    double sw[2 * kMaxSincHalfWidth + 8];
    double offset[2 * kMaxSincHalfWidth + 8];
    KernelWindow(WindowKind, 2 * HalfWidth, w);
    for (int32_t m = 0; m < padded_; ++m) {
        sw[m] = m >= taps ? 0.0 : (((HalfWidth - m) % 2 == 0) ? w[m] : -w[m]);
        offset[m] = m >= taps ? 1.0 : HalfWidth - m;
    }
    // All zeros: the padding stays so for every Run; the zeros also serve as samples below,
    // where only the weight sum is wanted.
    std::fill(input_.begin(), input_.end(), 0.0);

    const sinc_detail::SincKernels& loop = *gSincKernels;
    const double ratio = static_cast<double>(InputLen - 1) / (OutputLen - 1);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t s = first + i;
        const double x = s * ratio;
        const auto c = static_cast<int64_t>(x);
        const double f = x - static_cast<double>(c);
        double* weights = weights_.data() + static_cast<size_t>(i) * padded_;
        centre_[i] = static_cast<int32_t>(c);
        if (f == 0.0) {
            onSample_[i] = 1;
            std::fill(weights, weights + padded_, 0.0);
            weights[0] = w[HalfWidth];
            wsum_[i] = w[HalfWidth];
        } else {
            onSample_[i] = 0;
            sinc_detail::FormWeights(sw, offset, f, padded_, loop.pair, weights);
            // The weight sum from the tap loop itself, so that it is the very same double.
            double acc = 0.0;
            loop.tapSums(input_.data(), sw, offset, f, padded_, &acc, &wsum_[i]);
        }
    }
    ready_ = true;
    return true;
}

void SincPlan::Run(const float* Input, float* Output,
                   const std::atomic<uint8_t>* stop_flag) noexcept {
    if (!ready_) return;
    const sinc_detail::Dots dots = gSincKernels->dots;
    double* input = input_.data();
    for (int32_t i = 0; i < inputLen_; ++i) input[i + halfWidth_] = Input[i];
    // Taps j = c - HalfWidth + m sit at input[c + m]: every output's sum first, then the
    // outputs one by one with the stop flag read after each.
    dots(input, centre_.data(), weights_.data(), padded_, count_, acc_.data());
    for (int32_t i = 0; i < count_; ++i) {
        // On a sample only the centre tap counts.
        const double acc = onSample_[i] != 0 ? weights_[static_cast<size_t>(i) * padded_] *
                                                   input[centre_[i] + halfWidth_]
                                             : acc_[i];
        const double wsum = wsum_[i];
        Output[first_ + i] = wsum != 0.0 ? static_cast<float>(acc / wsum) : 0.0f;
        if (StopRequested(stop_flag)) return;
    }
}

}  // namespace echolad
