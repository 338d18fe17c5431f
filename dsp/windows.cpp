#include "dsp/windows.h"

#include <cmath>
#include <numbers>

namespace echolad {
namespace {

constexpr double kPi = std::numbers::pi;

// The cosine sums, from the angles A = 2*pi*t, B = 2A, C = 3A, D = 4A.
double CosineWindow(uint8_t kind, double a, double b, double c, double d) {
    switch (kind) {
        case 2:
            return 0.54 - 0.46 * std::cos(a);
        case 5:
            return 0.5 - 0.5 * std::cos(a);
        case 6:
            return 0.42 - 0.5 * std::cos(a) + 0.08 * std::cos(b);
        case 7:
            return 0.355768 - 0.487396 * std::cos(a) + 0.144232 * std::cos(b) -
                   0.012604 * std::cos(c);
        case 8:
            return 1.0 - 1.93 * std::cos(a) + 1.29 * std::cos(b) - 0.388 * std::cos(c) +
                   0.028 * std::cos(d);
        default:
            return 0.0;
    }
}

constexpr const char* kLabels[kWindowKindCount] = {
    "Прямоугольное окно", "Окно Гаусса",   "Окно Хемминга",
    "Треугольное окно",   "Окно Ланцоша",  "Окно Ханна",
    "Окно Блэкмана",      "Окно Натталла", "Окно с плоской вершиной",
    "Синусоидальное окно"};

}  // namespace

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = kPi * x;
    return std::sin(px) / px;
}

double AnalysisWindowValue(uint8_t kind, int32_t i) {
    constexpr double n = kAnalysisWindowSize;
    const double x = i / n;
    switch (kind) {
        case 0:
            return 1.0;
        case 1: {
            const double r = (i - n / 2) / (n / 4);
            return std::exp(-0.5 * r * r);
        }
        case 3:
            return 1.0 - std::abs(i / (n / 2) - 1.0);
        case 4:
            return Sinc(2.0 * i / n - 1.0);
        case 9:
            return std::sin(kPi * x);
        default:
            return CosineWindow(kind, 2.0 * kPi * x, 4.0 * kPi * x, 6.0 * kPi * x, 8.0 * kPi * x);
    }
}

bool FillAnalysisWindow(uint8_t kind, float* table) {
    if (kind >= kWindowKindCount) return false;
    for (int32_t i = 0; i < kAnalysisWindowSize; ++i) {
        table[i] = static_cast<float>(AnalysisWindowValue(kind, i));
    }
    return true;
}

const char* WindowLabel(uint8_t kind) {
    return kind < kWindowKindCount ? kLabels[kind] : nullptr;
}

const char* BuildAnalysisWindow(uint8_t kind) {
    if (!FillAnalysisWindow(kind, AnalysisWindow.data())) return nullptr;
    return kLabels[kind];
}

void KernelWindow(int32_t kind, int32_t k, double* weights) {
    const auto unsigned_kind = static_cast<uint32_t>(kind);
    const double len = k;
    for (int32_t i = 0; i <= k; ++i) {
        double w = 0.0;
        switch (unsigned_kind) {
            case 0:
                w = 1.0;
                break;
            case 1: {
                const double r = (i - len / 2) / (len / 4);
                w = std::exp(-0.5 * r * r);
                break;
            }
            case 3:
                w = 1.0 - std::abs(i / (len / 2) - 1.0);
                break;
            case 4:
                w = Sinc(2.0 * i / len - 1.0);
                break;
            case 9:
                w = std::sin(kPi * i / len);
                break;
            case 2:
            case 5:
            case 6:
            case 7:
            case 8:
                w = CosineWindow(static_cast<uint8_t>(unsigned_kind), 2.0 * kPi * i / len,
                                 4.0 * kPi * i / len, 6.0 * kPi * i / len, 8.0 * kPi * i / len);
                break;
            default:
                w = 0.0;
                break;
        }
        weights[i] = w;
    }
}

}  // namespace echolad
