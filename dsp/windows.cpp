// SPDX-License-Identifier: GPL-3.0-or-later
#include "dsp/windows.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace echolad {
namespace {

constexpr double kPi = std::numbers::pi;

// The cosine sums, from the angles A = 2*pi*t, B = 2A, C = 3A, D = 4A.
double CosineWindow(WindowFunction kind, double a, double b, double c, double d) {
    switch (kind) {
        case WindowFunction::Hamming:
            return 0.54 - 0.46 * std::cos(a);
        case WindowFunction::Hann:
            return 0.5 - 0.5 * std::cos(a);
        case WindowFunction::Blackman:
            return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(b);
        case WindowFunction::Nuttall:
            return 0.355768 - 0.487396 * std::cos(a) + 0.144232 * std::cos(b) -
                   0.012604 * std::cos(c);
        case WindowFunction::FlatTop:
            return 1.0 - 1.93 * std::cos(a) + 1.29 * std::cos(b) - 0.388 * std::cos(c) +
                   0.028 * std::cos(d);
        default:
            return 0.0;
    }
}

bool IsWindowFunction(WindowFunction kind) {
    return static_cast<uint8_t>(kind) < kWindowKindCount;
}

}  // namespace

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double AnalysisWindowValue(WindowFunction kind, int32_t i) {
    constexpr double n = kAnalysisWindowSize;
    const double x = i / n;
    switch (kind) {
        case WindowFunction::Rectangular:
            return 1.0;
        case WindowFunction::Gaussian: {
            const double r = (i - n / 2) / (n / 4);
            return std::exp(-0.5 * r * r);
        }
        case WindowFunction::Triangular:
            return 1.0 - std::abs(i / (n / 2) - 1.0);
        case WindowFunction::Lanczos:
            return Sinc(2.0 * i / n - 1.0);
        case WindowFunction::Sine:
            return std::sin(kPi * x);
        default:  // the cosine sums; a kind above 9 gives 0
            return CosineWindow(kind, 2.0 * kPi * x, 4.0 * kPi * x, 6.0 * kPi * x, 8.0 * kPi * x);
    }
}

bool FillAnalysisWindow(WindowFunction kind, float* table) {
    if (!IsWindowFunction(kind)) return false;
    for (int32_t i = 0; i < kAnalysisWindowSize; ++i) {
        table[i] = static_cast<float>(AnalysisWindowValue(kind, i));
    }
    return true;
}

void KernelWindow(int32_t kind, int32_t k, double* weights) {
    // Compared as unsigned: a negative kind is no window either.
    if (static_cast<uint32_t>(kind) >= kWindowKindCount) {
        std::fill(weights, weights + k + 1, 0.0);
        return;
    }
    const auto function = static_cast<WindowFunction>(kind);
    const double len = k;
    for (int32_t i = 0; i <= k; ++i) {
        double w = 0.0;
        switch (function) {
            case WindowFunction::Rectangular:
                w = 1.0;
                break;
            case WindowFunction::Gaussian: {
                const double r = (i - len / 2) / (len / 4);
                w = std::exp(-0.5 * r * r);
                break;
            }
            case WindowFunction::Triangular:
                w = 1.0 - std::abs(i / (len / 2) - 1.0);
                break;
            case WindowFunction::Lanczos:
                w = Sinc(2.0 * i / len - 1.0);
                break;
            case WindowFunction::Sine:
                w = std::sin(kPi * i / len);
                break;
            case WindowFunction::Hamming:
            case WindowFunction::Hann:
            case WindowFunction::Blackman:
            case WindowFunction::Nuttall:
            case WindowFunction::FlatTop:
                w = CosineWindow(function, 2.0 * kPi * i / len, 4.0 * kPi * i / len,
                                 6.0 * kPi * i / len, 8.0 * kPi * i / len);
                break;
        }
        weights[i] = w;
    }
}

}  // namespace echolad
