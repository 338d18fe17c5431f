// SPDX-License-Identifier: GPL-3.0-or-later
// Windowed-sinc interpolator: the fast form against the direct one (one sine per tap),
// the guards, the end behaviour and the early stop; the planned form against the fast one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "dsp/interpolator.h"
#include "dsp/interpolator_internal.h"
#include "tests/support/rt_alloc_guard.h"

namespace echolad {
namespace {

constexpr float kUntouched = -12345.0f;

std::vector<float> RandomInput(int32_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(static_cast<size_t>(n));
    for (float& x : v) x = dist(gen);
    return v;
}

std::vector<float> Resample(bool fast, const std::vector<float>& in, int32_t out_len, int32_t hw,
                            int32_t kind, const std::atomic<uint8_t>* stop = nullptr) {
    std::vector<float> out(static_cast<size_t>(std::max(out_len, 0)), kUntouched);
    auto* fn = fast ? &SincResample : &SincResampleDirect;
    fn(in.data(), out.data(), static_cast<int32_t>(in.size()), out_len, hw, kind, stop);
    return out;
}

// Fast and direct forms agree within float rounding over the scope view's calls, every
// window kind, stretching and shrinking.
TEST(SincResample, MatchesDirectEvaluation) {
    struct Case {
        int32_t in_len, out_len, half_width, kind;
    };
    std::vector<Case> cases;
    for (int32_t in_len : {51, 100, 257, 512, 1024}) cases.push_back({in_len, 1536, 16, 5});
    for (int32_t kind = 0; kind < 10; ++kind) cases.push_back({80, 700, 8, kind});
    cases.push_back({3000, 700, 16, 5});  // ratio above 1
    cases.push_back({700, 700, 16, 5});   // ratio 1
    cases.push_back({2, 3, 1, 5});
    cases.push_back({200, 1536, 100, 2});  // half-width above the stack kernel
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in_len << "->" << c.out_len << " hw=" << c.half_width
                                        << " kind=" << c.kind);
        const std::vector<float> in = RandomInput(c.in_len, static_cast<uint32_t>(c.in_len));
        const std::vector<float> fast = Resample(true, in, c.out_len, c.half_width, c.kind);
        const std::vector<float> direct = Resample(false, in, c.out_len, c.half_width, c.kind);
        for (int32_t s = 0; s < c.out_len; ++s) {
            ASSERT_NEAR(fast[s], direct[s], 4e-7f * std::max(1.0f, std::abs(direct[s])))
                << "at " << s;
        }
    }
}

// The two tap loops give the same sums within double rounding.
TEST(SincResample, TapLoopsAgree) {
    if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) GTEST_SKIP();
    std::mt19937 gen(9);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> samples(40), sw(40), offset(40);
    for (int m = 0; m < 40; ++m) {
        samples[m] = dist(gen);
        sw[m] = m < 33 ? dist(gen) : 0.0;
        offset[m] = m < 33 ? 16 - m : 1.0;
    }
    for (double f : {0.5, 1e-12, 0.999999, 0.25}) {
        double acc1, sum1, acc2, sum2;
        sinc_detail::TapSumsSse2(samples.data(), sw.data(), offset.data(), f, 40, &acc1, &sum1);
        sinc_detail::TapSumsAvx2(samples.data(), sw.data(), offset.data(), f, 40, &acc2, &sum2);
        EXPECT_NEAR(acc1, acc2, 1e-13 * std::abs(acc1)) << f;
        EXPECT_NEAR(sum1, sum2, 1e-13 * std::abs(sum1)) << f;
    }
}

TEST(SincResample, GuardsLeaveOutputUntouched) {
    const std::vector<float> in = RandomInput(10, 1);
    struct Case {
        int32_t in_len, out_len, half_width;
    };
    for (const Case& c : {Case{10, 1, 4}, Case{1, 10, 4}, Case{10, 10, 0}, Case{10, 10, -3},
                          Case{0, 10, 4}, Case{10, -5, 4}, Case{10, 10, 1 << 30},
                          Case{10, 10, (1 << 30) + 1}, Case{10, 10, INT32_MAX}}) {
        for (bool fast : {true, false}) {
            std::vector<float> out(10, kUntouched);
            (fast ? SincResample : SincResampleDirect)(in.data(), out.data(), c.in_len, c.out_len,
                                                       c.half_width, 5, nullptr);
            for (float v : out) ASSERT_EQ(v, kUntouched) << c.in_len << " " << c.out_len;
        }
    }
}

TEST(SincResample, EqualLengthsReproduceInput) {
    const std::vector<float> in = RandomInput(300, 2);
    for (int32_t kind : {0, 2, 5, 9}) {
        const std::vector<float> out = Resample(true, in, 300, 16, kind);
        for (int32_t s = 0; s < 300; ++s) ASSERT_NEAR(out[s], in[s], 1e-6f) << kind << " " << s;
    }
}

TEST(SincResample, TwoToThreeWithNarrowHann) {
    for (bool fast : {true, false}) {
        const std::vector<float> out = Resample(fast, {3.0f, 7.0f}, 3, 1, 5);
        EXPECT_FLOAT_EQ(out[0], 3.0f);
        EXPECT_FLOAT_EQ(out[1], 3.0f);
        EXPECT_FLOAT_EQ(out[2], 7.0f);
    }
}

TEST(SincResample, KindsOutsideTheTableGiveZeros) {
    const std::vector<float> in = RandomInput(64, 3);
    for (int32_t kind : {10, -1, 1000}) {
        for (bool fast : {true, false}) {
            for (float v : Resample(fast, in, 200, 16, kind)) ASSERT_EQ(v, 0.0f) << kind;
        }
    }
}

// Taps beyond the ends count in the weight sum with silence: the constant input rings
// near the ends but is exact at both end samples and inside.
TEST(SincResample, ConstantInputRingsOnlyNearTheEnds) {
    const std::vector<float> in(100, 1.0f);
    const std::vector<float> out = Resample(true, in, 1536, 16, 5);
    EXPECT_NEAR(out.front(), 1.0f, 1e-6f);
    EXPECT_NEAR(out.back(), 1.0f, 1e-6f);
    const double ratio = 99.0 / 1535.0;
    float lo = 2.0f, hi = 0.0f;
    bool rings = false;
    for (int32_t s = 0; s < 1536; ++s) {
        const auto c = static_cast<int32_t>(s * ratio);
        lo = std::min(lo, out[s]);
        hi = std::max(hi, out[s]);
        if (c - 16 >= 0 && c + 16 < 100) {
            ASSERT_NEAR(out[s], 1.0f, 1e-5f) << s;
        } else if (std::abs(out[s] - 1.0f) > 0.01f) {
            rings = true;
        }
    }
    EXPECT_TRUE(rings);
    EXPECT_GT(lo, 0.92f);
    EXPECT_LT(hi, 1.15f);
}

TEST(SincResample, StopFlagEndsTheCallAfterTheCurrentSample) {
    const std::vector<float> in = RandomInput(100, 4);
    std::atomic<uint8_t> flag{1};
    for (bool fast : {true, false}) {
        const std::vector<float> out = Resample(fast, in, 50, 16, 5, &flag);
        EXPECT_NE(out[0], kUntouched);
        for (size_t s = 1; s < out.size(); ++s) ASSERT_EQ(out[s], kUntouched) << s;
    }
    flag = 0;
    const std::vector<float> out = Resample(true, in, 50, 16, 5, &flag);
    for (float v : out) ASSERT_NE(v, kUntouched);
}

TEST(SincResample, ScopeCallDoesNotAllocate) {
    const std::vector<float> in = RandomInput(384, 5);
    std::vector<float> out(1536);
    test::RealTimeAllocationGuard guard;
    SincResample(in.data(), out.data(), 384, 1536, 16, 5, nullptr);
    EXPECT_EQ(guard.Close(), 0);
}

// The weights formed ahead and the dot products over them give bit for bit the sums of
// each tap loop.
TEST(SincPlan, DotOverFormedWeightsIsTheTapLoopsSum) {
    std::mt19937 gen(11);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> samples(40), sw(40), offset(40), weights(40);
    for (int m = 0; m < 40; ++m) {
        samples[m] = dist(gen);
        sw[m] = m < 33 ? dist(gen) : 0.0;
        offset[m] = m < 33 ? 16 - m : 1.0;
    }
    const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    for (double f : {0.5, 1e-12, 0.999999, 0.25, 0.3333333333333333}) {
        double acc, sum;
        sinc_detail::TapSumsSse2(samples.data(), sw.data(), offset.data(), f, 40, &acc, &sum);
        sinc_detail::FormWeights(sw.data(), offset.data(), f, 40, 2, weights.data());
        EXPECT_EQ(sinc_detail::DotSse2(samples.data(), weights.data(), 40), acc) << f;
        if (!avx2) continue;
        sinc_detail::TapSumsAvx2(samples.data(), sw.data(), offset.data(), f, 40, &acc, &sum);
        sinc_detail::FormWeights(sw.data(), offset.data(), f, 40, 4, weights.data());
        EXPECT_EQ(sinc_detail::DotAvx2(samples.data(), weights.data(), 40), acc) << f;
    }
}

// A plan's run equals SincResample on its stretch, bit for bit, and leaves the rest: every
// input length of the scope view (stretch 256 .. 1279 of 1536), whole ranges, other
// half-widths and kinds, lengths where outputs fall on input samples, and a plan made again
// for new lengths after a run.
TEST(SincPlan, RunEqualsSincResampleBitForBit) {
    SincPlan plan(1024, 1536, kMaxSincHalfWidth);
    struct Case {
        int32_t in_len, out_len, hw, kind, first, count;
    };
    std::vector<Case> cases;
    for (int32_t mas = 5; mas <= 80; ++mas) {
        cases.push_back({static_cast<int32_t>(1024.0 / (mas / 4.0)), 1536, 16, 5, 256, 1024});
    }
    cases.insert(cases.end(), {{1024, 1536, 16, 5, 0, 1536},
                               {513, 1025, 16, 5, 0, 1025},  // every other output on a sample
                               {300, 300, 8, 2, 0, 300},     // every output on a sample
                               {1000, 77, 3, 9, 10, 50},
                               {2, 2, 1, 0, 0, 2},
                               {64, 700, kMaxSincHalfWidth, 7, 699, 1},
                               {100, 900, 16, 12, 0, 900}});  // kind outside the table
    for (const Case& c : cases) {
        const std::vector<float> in = RandomInput(c.in_len, static_cast<uint32_t>(c.in_len));
        const std::vector<float> want = Resample(true, in, c.out_len, c.hw, c.kind);
        ASSERT_TRUE(plan.Prepare(c.in_len, c.out_len, c.hw, c.kind, c.first, c.count));
        std::vector<float> got(static_cast<size_t>(c.out_len), kUntouched);
        plan.Run(in.data(), got.data());
        for (int32_t s = 0; s < c.out_len; ++s) {
            if (s >= c.first && s < c.first + c.count) {
                ASSERT_EQ(std::bit_cast<uint32_t>(got[s]), std::bit_cast<uint32_t>(want[s]))
                    << c.in_len << " -> " << c.out_len << " at " << s;
            } else {
                ASSERT_EQ(got[s], kUntouched) << s;
            }
        }
    }
}

// Refused plans (SincResample's guards, stretches outside the output, sizes beyond the
// constructor's) run without touching the output; the scope's run allocates nothing and
// stops after the current output when the flag is set.
TEST(SincPlan, RefusalsStopFlagAndNoAllocation) {
    SincPlan plan(1024, 1024, 16);
    const std::vector<float> in = RandomInput(1100, 6);
    struct Case {
        int32_t in_len, out_len, hw, first, count;
    };
    for (const Case& c :
         {Case{10, 1, 4, 0, 1}, Case{1, 10, 4, 0, 10}, Case{10, 10, 0, 0, 10},
          Case{10, 10, 4, -1, 5}, Case{10, 10, 4, 6, 5}, Case{10, 10, 4, 0, 0},
          Case{1025, 1536, 16, 0, 10}, Case{100, 1536, 16, 0, 1025}, Case{100, 200, 17, 0, 10}}) {
        EXPECT_FALSE(plan.Prepare(c.in_len, c.out_len, c.hw, 5, c.first, c.count)) << c.in_len;
        EXPECT_FALSE(plan.Ready());
        std::vector<float> out(1536, kUntouched);
        plan.Run(in.data(), out.data());
        for (float v : out) ASSERT_EQ(v, kUntouched);
    }

    ASSERT_TRUE(plan.Prepare(341, 1536, 16, 5, 256, 1024));
    std::vector<float> out(1536, kUntouched);
    std::atomic<uint8_t> flag{1};
    plan.Run(in.data(), out.data(), &flag);
    EXPECT_NE(out[256], kUntouched);
    for (size_t s = 257; s < out.size(); ++s) ASSERT_EQ(out[s], kUntouched) << s;

    test::RealTimeAllocationGuard guard;
    ASSERT_TRUE(plan.Prepare(341, 1536, 16, 5, 256, 1024));  // the same: kept
    plan.Run(in.data(), out.data());
    ASSERT_TRUE(plan.Prepare(819, 1536, 16, 5, 256, 1024));  // new lengths: made again
    plan.Run(in.data(), out.data());
    EXPECT_EQ(guard.Close(), 0);
}

}  // namespace
}  // namespace echolad
