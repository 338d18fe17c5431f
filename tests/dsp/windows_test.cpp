// SPDX-License-Identifier: GPL-3.0-or-later
// Window functions against SciPy's windows (tests/fixtures/window_reference.txt, made by
// tests/dsp/make_window_reference.py) and the listed values of the analysis table.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/windows.h"

namespace echolad {
namespace {

struct Reference {
    std::map<int, std::vector<double>> analysis;                // kind -> 1024 values
    std::map<std::pair<int, int>, std::vector<double>> kernel;  // (kind, K) -> K + 1 values
};

const Reference& LoadReference() {
    static const Reference ref = [] {
        Reference r;
        std::ifstream in(std::string(ECHOLAD_FIXTURES_DIR) + "/window_reference.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string form;
            int kind = 0, i = 0, k = 0;
            double v = 0;
            s >> form >> kind;
            if (form == "analysis") {
                s >> i >> v;
                r.analysis[kind].push_back(v);
            } else {
                s >> k >> i >> v;
                r.kernel[{kind, k}].push_back(v);
            }
        }
        return r;
    }();
    return ref;
}

TEST(AnalysisWindow, EveryKindMatchesScipyWithinFloatRounding) {
    const Reference& ref = LoadReference();
    ASSERT_EQ(ref.analysis.size(), 10u) << "fixture missing";
    std::array<float, kAnalysisWindowSize> table{};
    for (uint8_t kind = 0; kind < kWindowKindCount; ++kind) {
        const auto function = static_cast<WindowFunction>(kind);
        ASSERT_TRUE(FillAnalysisWindow(function, table.data()));
        const std::vector<double>& want = ref.analysis.at(kind);
        ASSERT_EQ(want.size(), 1024u);
        for (int i = 0; i < kAnalysisWindowSize; ++i) {
            // The double formula agrees with SciPy to a few double ulps; the table is its
            // float rounding.
            ASSERT_NEAR(AnalysisWindowValue(function, i), want[i], 1e-14) << +kind << " " << i;
            ASSERT_EQ(table[i], static_cast<float>(AnalysisWindowValue(function, i)));
            ASSERT_NEAR(table[i], want[i], 6e-8 * std::max(1.0, std::abs(want[i])))
                << +kind << " " << i;
        }
    }
}

TEST(AnalysisWindow, ListedValues) {
    struct Row {
        uint8_t kind;
        int index;
        double value;
    };
    const double sqrt_half = std::sqrt(0.5);
    const Row rows[] = {
        {5, 0, 0.0},
        {5, 256, 0.5},
        {5, 512, 1.0},
        {5, 768, 0.5},
        {2, 0, 0.08},
        {2, 512, 1.0},
        {8, 512, 4.636},
        {8, 0, 0.0},
        {1, 512, 1.0},
        {1, 256, std::exp(-0.5)},
        {1, 768, std::exp(-0.5)},
        {1, 0, std::exp(-2.0)},
        {4, 0, 0.0},
        {4, 256, 2 / std::numbers::pi},
        {4, 512, 1.0},
        {3, 0, 0.0},
        {3, 512, 1.0},
        {3, 1023, 0.001953125},
        {9, 0, 0.0},
        {9, 512, 1.0},
        {9, 256, sqrt_half},
        {9, 1023, std::sin(std::numbers::pi * 1023 / 1024)},
        {0, 0, 1.0},
        {6, 0, 0.0},
        {7, 512, 1.0},
    };
    std::array<float, kAnalysisWindowSize> table{};
    for (const Row& row : rows) {
        FillAnalysisWindow(static_cast<WindowFunction>(row.kind), table.data());
        EXPECT_NEAR(table[row.index], row.value, 1e-6) << +row.kind << " at " << row.index;
    }
    FillAnalysisWindow(WindowFunction::Lanczos, table.data());
    EXPECT_EQ(table[512], 1.0f);  // Sinc(0) exactly
    FillAnalysisWindow(WindowFunction::Rectangular, table.data());
    for (float v : table) ASSERT_EQ(v, 1.0f);
}

TEST(AnalysisWindow, FillsOnlyForValidKinds) {
    AnalysisWindow.fill(0.0f);
    EXPECT_FALSE(FillAnalysisWindow(static_cast<WindowFunction>(12), AnalysisWindow.data()));
    for (float v : AnalysisWindow) ASSERT_EQ(v, 0.0f);  // never built: still all zeros

    ASSERT_TRUE(FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data()));
    const auto hann = AnalysisWindow;
    for (uint8_t bad : {10, 12, 255}) {
        EXPECT_FALSE(FillAnalysisWindow(static_cast<WindowFunction>(bad), AnalysisWindow.data()));
        EXPECT_EQ(AnalysisWindow, hann) << "kind " << +bad << " changed the table";
    }
    EXPECT_TRUE(FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data()));
    EXPECT_EQ(AnalysisWindow, hann);  // the same kind twice: identical table
}

TEST(KernelWindow, EveryKindMatchesScipySymmetricForm) {
    const Reference& ref = LoadReference();
    for (int k : {2, 8, 32}) {
        for (int kind = 0; kind < kWindowKindCount; ++kind) {
            std::vector<double> w(static_cast<size_t>(k) + 1, -7.0);
            KernelWindow(kind, k, w.data());
            const std::vector<double>& want = ref.kernel.at({kind, k});
            ASSERT_EQ(want.size(), w.size());
            for (int i = 0; i <= k; ++i) {
                EXPECT_NEAR(w[i], want[i], 1e-14) << kind << " K=" << k << " i=" << i;
            }
        }
    }
    std::vector<double> hann(33);
    KernelWindow(5, 32, hann.data());
    EXPECT_EQ(hann[0], 0.0);
    EXPECT_NEAR(hann[32], 0.0, 1e-16);
    EXPECT_EQ(hann[16], 1.0);
    for (int bad : {10, -1, 200}) {
        std::vector<double> w(33, -7.0);
        KernelWindow(bad, 32, w.data());
        for (double v : w) EXPECT_EQ(v, 0.0) << bad;
    }
}

TEST(Sinc, ExactAtZeroAndClosedFormElsewhere) {
    EXPECT_EQ(Sinc(0.0), 1.0);
    EXPECT_EQ(Sinc(-0.0), 1.0);
    EXPECT_NEAR(Sinc(-0.5), 2 / std::numbers::pi, 1e-16);
    EXPECT_NEAR(Sinc(0.5), 2 / std::numbers::pi, 1e-16);
    EXPECT_NEAR(Sinc(1.0), 0.0, 1e-16);
    EXPECT_NEAR(Sinc(1e-300), 1.0, 1e-16);  // no tolerance band around 0, still finite
    EXPECT_NEAR(Sinc(2.5), std::sin(2.5 * std::numbers::pi) / (2.5 * std::numbers::pi), 1e-17);
}

}  // namespace
}  // namespace echolad
