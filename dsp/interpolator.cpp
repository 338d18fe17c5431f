#include "dsp/interpolator.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/windows.h"

namespace echolad {
namespace {

constexpr double kPi = std::numbers::pi;

// KernelWeights for one call: on the stack up to kMaxSincHalfWidth, else on the heap.
class KernelWeights {
  public:
    KernelWeights(int32_t kind, int32_t half_width) {
        const int32_t k = 2 * half_width;
        if (half_width > kMaxSincHalfWidth) {
            heap_.resize(static_cast<size_t>(k) + 1);
            data_ = heap_.data();
        }
        KernelWindow(kind, k, data_);
    }
    const double* data() const { return data_; }

  private:
    double stack_[2 * kMaxSincHalfWidth + 1];
    std::vector<double> heap_;
    double* data_ = stack_;
};

bool Guarded(int32_t input_len, int32_t output_len, int32_t half_width) {
    // A half-width above 2^30 would overflow the kernel length; treat it as invalid too.
    return output_len < 2 || input_len < 2 || half_width < 1 || half_width > (1 << 30);
}

bool StopRequested(const std::atomic<uint8_t>* stop_flag) {
    // relaxed: a lone flag that only goes from clear to set; nothing is published with it.
    return stop_flag != nullptr && stop_flag->load(std::memory_order_relaxed) != 0;
}

}  // namespace

void SincResampleDirect(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                        int32_t HalfWidth, int32_t WindowKind,
                        const std::atomic<uint8_t>* stop_flag) {
    if (Guarded(InputLen, OutputLen, HalfWidth)) return;
    const double ratio = static_cast<double>(InputLen - 1) / (OutputLen - 1);
    const KernelWeights weights(WindowKind, HalfWidth);
    const double* w = weights.data();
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

// Same sums with one sine per output: for the taps j = c - HalfWidth + m,
// sin(pi * (x - j)) = sin(pi * f) * (-1)^(HalfWidth - m) with f = x - c, so only the
// sign changes from tap to tap. The taps are summed in four interleaved partial sums.
void SincResample(const float* Input, float* Output, int32_t InputLen, int32_t OutputLen,
                  int32_t HalfWidth, int32_t WindowKind, const std::atomic<uint8_t>* stop_flag) {
    if (Guarded(InputLen, OutputLen, HalfWidth)) return;
    const double ratio = static_cast<double>(InputLen - 1) / (OutputLen - 1);
    const KernelWeights weights(WindowKind, HalfWidth);
    const double* w = weights.data();
    const int32_t k = 2 * HalfWidth;

    // Window weight with the tap's sign folded in: w[m] * (-1)^(HalfWidth - m).
    KernelWeights signed_weights(WindowKind, HalfWidth);
    double* sw = const_cast<double*>(signed_weights.data());
    for (int32_t m = 0; m <= k; ++m) sw[m] = ((HalfWidth - m) % 2 == 0) ? w[m] : -w[m];

    for (int32_t s = 0; s < OutputLen; ++s) {
        const double x = s * ratio;
        const auto c = static_cast<int64_t>(x);
        const double first = x - static_cast<double>(c - HalfWidth);  // x - j at m = 0
        const double sine = std::sin(kPi * (x - static_cast<double>(c)));
        const int64_t j0 = c - HalfWidth;
        // Taps m in [lo, hi) read the input; the others are silence.
        const int64_t lo = j0 >= 0 ? 0 : -j0;
        const int64_t hi = (j0 + k < InputLen) ? k + 1 : InputLen - j0;
        double acc[4] = {0.0, 0.0, 0.0, 0.0}, wsum[4] = {0.0, 0.0, 0.0, 0.0};
        for (int32_t m = 0; m <= k; ++m) {
            const double d = first - m;  // x - j, exact: both are small multiples of ulp(x)
            const double weight = d == 0.0 ? w[m] : sine * sw[m] / (kPi * d);
            const double sample = (m >= lo && m < hi) ? Input[j0 + m] : 0.0;
            acc[m & 3] += weight * sample;
            wsum[m & 3] += weight;
        }
        const double total = (wsum[0] + wsum[1]) + (wsum[2] + wsum[3]);
        const double sum = (acc[0] + acc[1]) + (acc[2] + acc[3]);
        Output[s] = total != 0.0 ? static_cast<float>(sum / total) : 0.0f;
        if (StopRequested(stop_flag)) return;
    }
}

}  // namespace echolad
