// SPDX-License-Identifier: GPL-3.0-or-later
// Block analysis and the views: pixels and numbers of the edge cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "capture/store.h"
#include "display/block_analysis.h"
#include "display/fixed_text.h"
#include "display/timer_counter.h"
#include "dsp/windows.h"
#include "shared_state/view_state.h"
#include "tests/display/golden_scene.h"
#include "tests/support/rt_alloc_guard.h"

namespace echolad {
namespace {

using testing::BlockFeeder;
using testing::StandInArtwork;

constexpr double kPi = 3.14159265358979323846;

class Views : public ::testing::Test {
  protected:
    Views() {
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        FillAnalysisWindow(WindowFunction::Rectangular, AnalysisWindow.data());
        analysis = std::make_unique<BlockAnalysis>(art.Artwork());
        analysis->PrepareFirstShow();
    }
    ~Views() override {
        ResetCaptureStore();
        ResetViewState();
    }
    // One block of samples f(channel, t) into the next block slot; present:
    // the views composed after it, as by a present after every block.
    template <typename F>
    void Feed(F f, bool present = true) {
        const int32_t b = static_cast<int32_t>(pass % kBlockCount);
        for (int32_t c = 0; c < kChannelCount; ++c)
            for (int32_t i = 0; i < kBlockSamples; ++i) BlockRow(c, b)[i] = f(c, time + i);
        ++pass;
        BlockPass[b].store(pass);
        analysis->OnBlockReady(0, b, pass);
        if (present) analysis->ComposeStateViews();
        time += kBlockSamples;
    }
    void FeedSilence() {
        Feed([](int32_t, int64_t) { return 0.0f; });
    }

    StandInArtwork art;
    std::unique_ptr<BlockAnalysis> analysis;
    // Views on their own, for their stages one at a time.
    ScopeView scopeView;
    AmplitudeGraph graph;
    PhaseDials dials{&art.image10, &art.lamp};
    uint32_t pass = 0;
    int64_t time = 0;
};

// ---------------------------------------------------------------- texts

TEST(FixedText, OneDecimalMatchesPrintfExactly) {
    std::vector<long double> values = {0.0L,       -0.0L,   0.05L,     0.25L,   0.35L,    0.45L,
                                       -0.04L,     -0.05L,  179.95L,   -180.0L, 180.0L,   90.31L,
                                       1e-30L,     -1e-30L, 12345.65L, 0.0013L, 96.3306L, 1e29L,
                                       -89.99999L, 0.75L,   2.5L,      3.5L};
    uint64_t seed = 11;
    for (int32_t i = 0; i < 200000; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double u = static_cast<double>(seed >> 11) / 9007199254740992.0;  // [0, 1)
        const long double v = (u - 0.5) * (i % 3 == 0 ? 400.0 : i % 3 == 1 ? 2.0 : 2e6);
        values.push_back(v);
        values.push_back(std::nearbyint(v * 20) / 20);  // near the ties
    }
    for (const long double v : values) {
        char ours[48], theirs[64];
        FormatOneDecimal(v, ours);
        std::snprintf(theirs, sizeof theirs, "%.1Lf", v);
        ASSERT_STREQ(ours, theirs) << static_cast<double>(v);
    }
    char t[12];
    for (int32_t v : {0, 7, 48000, -12, 2147483647, -2147483647 - 1}) {
        FormatInt(v, t);
        EXPECT_EQ(std::string(t), std::to_string(v));
    }
}

// ---------------------------------------------------------------- LED bar

TEST(LedBar, LevelMeterAtPosition45HasTheGradientRowsAndTheBevel) {
    TG32_ProgressBar bar;
    bar.ConfigureAsLevelMeter();
    bar.SetPosition(45);
    const Bitmap& b = bar.Buffer();
    ASSERT_EQ(b.Width(), 271);
    ASSERT_EQ(b.Height(), 4);
    EXPECT_EQ(bar.GetBarRect(), (Rect{0, 0, 135, 4}));
    const Colour32 rows[4] = {Rgb(32, 232, 192), Rgb(16, 216, 176), Rgb(0, 200, 160),
                              Rgb(0, 184, 144)};
    const Colour32 grey = Rgb(64, 64, 64);
    struct Case {
        int32_t x, y;
        Colour32 expected;
    } cases[] = {
        // interior columns: top row lightened, middle rows plain, bottom row darkened
        {60, 0, BlendColour(kWhite, rows[0], 163)},
        {60, 1, rows[1]},
        {60, 2, rows[2]},
        {60, 3, BlendColour(kBlack, rows[3], 81)},
        // left column lightened on rows 1 and 2, right column 134 darkened there
        {0, 1, BlendColour(kWhite, rows[1], 163)},
        {0, 2, BlendColour(kWhite, rows[2], 163)},
        {134, 1, BlendColour(kBlack, rows[1], 81)},
        {134, 2, BlendColour(kBlack, rows[2], 81)},
        {134, 0, BlendColour(kWhite, rows[0], 163)},
        // background beyond the bar: black with the grey bottom row and right column
        {135, 0, kBlack},
        {200, 2, kBlack},
        {200, 3, grey},
        {270, 0, kBlack},
        {270, 1, grey},
        {270, 3, grey},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(b.Pixel(c.x, c.y), c.expected) << "(" << c.x << ", " << c.y << ")";
    }
}

TEST(LedBar, PositionRangeAndContrast) {
    struct Case {
        int32_t min, max, position, contrast;
        int32_t right;  // expected right edge of the bar
    } cases[] = {
        {0, 90, 0, 64, 0},   {0, 90, -6, 64, 0},  {0, 90, 90, 64, 271}, {0, 90, 200, 64, 271},
        {50, 50, 60, 64, 0}, {60, 50, 70, 64, 0}, {0, 90, 1, 64, 3},    {0, 90, 45, 0, 135},
    };
    for (const auto& c : cases) {
        TG32_ProgressBar bar;
        bar.ConfigureAsLevelMeter();
        bar.SetMin(c.min);
        bar.SetMax(c.max);
        bar.SetContrast(c.contrast);
        bar.SetPosition(c.position);
        const Bitmap& b = bar.Buffer();
        EXPECT_EQ(bar.GetBarRect().right, c.right) << c.position;
        if (c.right == 0) {
            EXPECT_EQ(b.Pixel(0, 0), kBlack);  // only the background
            EXPECT_EQ(b.Pixel(270, 3), Rgb(64, 64, 64));
        }
        if (c.right == 271) {
            // the full bar paints over the grey right column and bottom row
            EXPECT_EQ(b.Pixel(270, 1), BlendColour(kBlack, Rgb(16, 216, 176), 81));
            EXPECT_EQ(b.Pixel(100, 3), BlendColour(kBlack, Rgb(0, 184, 144), 81));
        }
        if (c.contrast == 0) {  // flat bar under the same bevel
            EXPECT_EQ(b.Pixel(60, 1), Rgb(0, 200, 160));
            EXPECT_EQ(b.Pixel(60, 0), BlendColour(kWhite, Rgb(0, 200, 160), 163));
        }
    }
}

// PaintBar step by step as written: gradient rows, then the four bevel blends.
void PaintBarAsWritten(Bitmap& b, Rect r, Colour32 c, int32_t contrast) {
    if (r.Empty()) return;
    const int32_t h = r.bottom - r.top, m = (r.top + r.bottom) / 2;
    for (int32_t y = r.top; y < r.bottom; ++y)
        b.Line(r.left, y, r.right - 1, y, contrast == 0 ? c : Lighten(c, (m - y) * contrast / h));
    b.BlendLine(r.left, r.top, r.right - 1, r.top, kWhite, 163);
    if (r.bottom - 2 >= r.top + 1)
        b.BlendLine(r.left, r.top + 1, r.left, r.bottom - 2, kWhite, 163);
    b.BlendLine(r.left, r.bottom - 1, r.right - 1, r.bottom - 1, kBlack, 81);
    if (r.bottom - 2 >= r.top + 1)
        b.BlendLine(r.right - 1, r.top + 1, r.right - 1, r.bottom - 2, kBlack, 81);
}

TEST(LedBar, OnePassBarEqualsTheStepByStepBar) {
    struct Case {
        int32_t w, h, contrast;
    } cases[] = {{271, 4, 64},  {1, 4, 64},  {20, 1, 64},   {20, 2, 64}, {1, 1, 64},
                 {30, 16, 200}, {30, 16, 0}, {30, 16, -90}, {2, 3, 64}};
    for (const auto& c : cases) {
        TG32_ProgressBar bar;
        bar.SetBounds(c.w, c.h);
        bar.SetFramed(false);
        bar.SetColor(0x00A0C800);
        bar.SetContrast(c.contrast);
        Bitmap ours(c.w, c.h, Rgb(9, 9, 9)), expected(c.w, c.h, Rgb(9, 9, 9));
        bar.PaintBar(ours, {0, 0, c.w, c.h});
        PaintBarAsWritten(expected, {0, 0, c.w, c.h}, Rgb(0, 200, 160), c.contrast);
        for (int32_t y = 0; y < c.h; ++y)
            for (int32_t x = 0; x < c.w; ++x)
                ASSERT_EQ(ours.Pixel(x, y), expected.Pixel(x, y))
                    << c.w << "x" << c.h << " contrast " << c.contrast << " at " << x << "," << y;
    }
}

TEST(LedBar, RepaintEqualsFramePlusBarAtEveryPosition) {
    for (const bool framed : {false, true}) {
        for (int32_t position = -5; position <= 100; ++position) {
            TG32_ProgressBar bar;
            bar.ConfigureAsLevelMeter();
            bar.SetFramed(framed);
            bar.SetPosition(position);
            const Bitmap& painted = bar.Buffer();
            Bitmap expected(271, 4, Rgb(7, 7, 7));
            bar.PaintFrame(expected, {0, 0, 271, 4});
            bar.PaintBar(expected, bar.GetBarRect());
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 271; ++x)
                    ASSERT_EQ(painted.Pixel(x, y), expected.Pixel(x, y))
                        << "position " << position << " framed " << framed << " at " << x << ","
                        << y;
        }
    }
}

TEST(LedBar, UnchangedPositionDoesNotRepaint) {
    TG32_ProgressBar bar;
    bar.ConfigureAsLevelMeter();
    bar.SetPosition(30);
    const uint64_t rev = bar.Buffer().Revision();
    bar.SetPosition(30);
    EXPECT_EQ(bar.Buffer().Revision(), rev);
    bar.SetPosition(31);
    EXPECT_NE(bar.Buffer().Revision(), rev);
}

// ---------------------------------------------------------------- level meters

TEST_F(Views, LevelMetersPositionsAndCaptions) {
    struct Case {
        float peak;
        int32_t position;
        const char* caption;
    } cases[] = {
        {0.0f, 0, "-90.3"},  {32767.0f, 90, "-0.0"}, {1.0f, 0, "-90.3"},
        {0.5f, -6, "-96.3"}, {3276.7f, 70, "-20.0"},
    };
    LevelMeters meters;
    std::array<float, 9> peaks{};
    for (int32_t c = 0; c < 5; ++c) peaks[c + 1] = cases[c].peak;
    meters.UpdateLevelMeters(peaks);
    for (int32_t c = 0; c < 5; ++c) {
        EXPECT_EQ(meters.LedDisplay(c).Position(), cases[c].position) << cases[c].peak;
        EXPECT_STREQ(meters.Caption(c), cases[c].caption) << cases[c].peak;
        EXPECT_EQ(peaks[c + 1], 0.0f);
    }
}

TEST_F(Views, PeakOfAFrameCoversBothHalvesAndFullScaleNegative) {
    // First block completes a frame (HalfToggle starts true); the next two form
    // one frame: a -1.0 sample in its first half must reach the meter.
    FeedSilence();
    Feed([](int32_t c, int64_t t) { return (c == 2 && t % 512 == 7) ? -1.0f : 0.0f; });
    FeedSilence();
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 90);
    EXPECT_STREQ(analysis->LevelText(2), "-0.0");
    EXPECT_STREQ(analysis->LevelText(0), "-90.3");
}

TEST_F(Views, MetersHoldTheLargestFramePeakBetweenPresents) {
    // Channel 3 carries a one-sample full-scale transient in the second of
    // three frames between two presents: the present after them shows it on
    // the bar and the caption, the next one the quiet level again. A present
    // without a completed frame since keeps the reading.
    auto quiet = [](int32_t, int64_t) { return 0.01f; };  // 327.67: bar 50, "-40.0"
    auto spike = [](int32_t c, int64_t t) { return (c == 2 && t % 512 == 100) ? 1.0f : 0.01f; };
    FeedSilence();  // the first frame
    Feed(quiet);
    Feed(quiet);
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 50);
    EXPECT_STREQ(analysis->LevelText(2), "-40.0");
    Feed(quiet, false), Feed(quiet, false);             // frame 1
    Feed(spike, false), Feed(quiet, false);             // frame 2: the transient
    Feed(quiet, false), Feed(quiet, false);             // frame 3
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 50);  // nothing presented yet
    analysis->ComposeStateViews();
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 90);
    EXPECT_STREQ(analysis->LevelText(2), "-0.0");
    EXPECT_EQ(analysis->LedDisplay(1).Position(), 50);
    EXPECT_STREQ(analysis->LevelText(1), "-40.0");
    analysis->ComposeStateViews();  // no frame since: the reading stays
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 90);
    Feed(quiet, false), Feed(quiet, false);
    analysis->ComposeStateViews();
    EXPECT_EQ(analysis->LedDisplay(2).Position(), 50);
    EXPECT_STREQ(analysis->LevelText(2), "-40.0");
}

// The phase dials, the amplitude graph and the sync clock are composed only
// at presents; at a present each shows the picture a drawing after every
// block would show. The same random run twice: once composed after every
// block, once only at the presents, with the settings, the reference channel,
// the sample rate, pauses and counter resets changing on the way (a reset
// between the last block and a present is not shown before the next block).
TEST(StateViews, ComposedAtPresentsMatchDrawingAfterEveryBlock) {
    StandInArtwork art;
    auto hash = [](uint64_t h, const BitmapView& v) {
        for (int32_t y = 0; y < v.height; ++y) {
            const auto* p = reinterpret_cast<const unsigned char*>(v.Row(y));
            for (int32_t i = 0; i < v.width * 4; ++i) h = (h ^ p[i]) * 1099511628211ull;
        }
        return h;
    };
    auto run = [&](bool everyBlock, int32_t& presents) {
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        SelectedChannel = kAllChannels;
        SpectrumMode = 1;
        DrawPhase = 1;
        MasterPhase = 1;
        RealTime = 1;
        FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data());
        BlockAnalysis analysis(art.Artwork());
        analysis.PrepareFirstShow();
        analysis.ResetSyncCounters();
        uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 8;
        };
        std::array<double, 8> freq{}, phase{}, gain{};
        for (int32_t c = 0; c < 8; ++c) freq[c] = 200.0 + 300.0 * c, gain[c] = 0.5;
        std::vector<uint64_t> shown;
        uint32_t pass = 0;
        int64_t t = 0;
        for (int32_t block = 0; block < 3000; ++block) {
            const uint32_t event = next() % 1000;
            if (event < 10)
                MasterPhase = static_cast<uint8_t>(1 + next() % 8);
            else if (event < 16)
                DrawPhase = DrawPhase != 0 ? 0 : 1;
            else if (event < 20)
                SampleRate = (next() % 2) != 0 ? 44100 : 48000;
            else if (event < 26)
                analysis.SetPaused(next() % 3 == 0);
            else if (event < 60) {
                const uint32_t c = next() % 8;
                freq[c] = 100.0 + next() % 15000, gain[c] = (next() % 1000) / 1000.0;
                phase[c] = (next() % 628) / 100.0;
            }
            const int32_t b = static_cast<int32_t>(pass % kBlockCount);
            for (int32_t c = 0; c < kChannelCount; ++c)
                for (int32_t i = 0; i < kBlockSamples; ++i)
                    BlockRow(c, b)[i] = static_cast<float>(
                        gain[c] * std::sin(2 * kPi * freq[c] * (t + i) / 48000.0 + phase[c]));
            ++pass;
            BlockPass[b].store(pass);
            AsioTickCounter.store((AsioTickCounter.load() + 1024) % AsioTickModulus);
            if (DrawPhase == 0) analysis.HidePhaseViews();
            analysis.OnBlockReady(0, b, pass);
            if (everyBlock) analysis.ComposeStateViews();
            t += kBlockSamples;
            if (next() % 5 != 0) continue;  // about one block in five is followed by a present
            if (next() % 8 == 0) analysis.ResetSyncCounters();  // a reset click before it
            if (!everyBlock) analysis.ComposeStateViews();
            uint64_t h = 14695981039346656037ull;
            for (int32_t i = 0; i < 8; ++i) h = hash(h, analysis.PaintBox(i));
            h = hash(h, analysis.ImageSpAmp());
            h = hash(h, analysis.ImageClockFace());
            shown.push_back(h);
        }
        presents = static_cast<int32_t>(shown.size());
        return shown;
    };
    int32_t presents = 0;
    const std::vector<uint64_t> perBlock = run(true, presents);
    const std::vector<uint64_t> perPresent = run(false, presents);
    ResetCaptureStore();
    ResetViewState();
    ASSERT_GT(presents, 500);
    ASSERT_EQ(perBlock.size(), perPresent.size());
    for (size_t i = 0; i < perBlock.size(); ++i)
        ASSERT_EQ(perBlock[i], perPresent[i]) << "present " << i;
    // Not one picture all along: the scenario moves the needles and hands.
    EXPECT_GT(std::set<uint64_t>(perBlock.begin(), perBlock.end()).size(), perBlock.size() / 2);
}

// ---------------------------------------------------------------- analysis order

TEST_F(Views, FirstBlockAfterShowCompletesAFrame) {
    ASSERT_FALSE(analysis->AmplitudeShown());
    SelectedChannel = 1;
    Feed([](int32_t c, int64_t t) {
        return c == 0 ? static_cast<float>(0.5 * std::sin(2 * kPi * 64 * t / 1024.0)) : 0.0f;
    });
    EXPECT_FALSE(analysis->HalfToggle());  // it was a second half
    EXPECT_TRUE(analysis->AmplitudeShown());
    for (int32_t i = 0; i < 8; ++i) EXPECT_TRUE(analysis->PhaseViewShown(i));
    // The new column shows bin 64 (row 511 - 64) lit and the taken samples cleared.
    const BitmapView s = analysis->Spectrogram().Picture();
    EXPECT_NE(s.Pixel(1023, 511 - 64) & 0xFFFFFF, 0u);
    for (int32_t c = 0; c < kChannelCount; ++c)
        for (int32_t i = 0; i < kBlockSamples; ++i) ASSERT_EQ(BlockRow(c, 0)[i], 0.0f);
}

// G(k) rounds 28 x log10(M) - 55 as nearbyint does: magnitudes whose
// heights land on and beside every tie from -300 to 300, the limits, and the
// values that give no height.
TEST(AmplitudeGraph, HeightRoundsLikeNearbyint) {
    auto expected = [](double m) {
        const double h = m > 0.0 ? 28.0 / std::log(10.0) * std::log(m) - 55.0 : 0.0;
        return static_cast<int32_t>(std::nearbyint(std::clamp(h, -1.0e6, 1.0e6)));
    };
    std::vector<double> ms = {0.0,
                              -1.0,
                              -0.0,
                              std::nan(""),
                              1e-300,
                              4.9e-324,
                              1.0,
                              1e30,
                              1e300,
                              std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::max()};
    for (int32_t twice = -600; twice <= 600; ++twice) {
        // the magnitude whose height is twice / 2, and its neighbours
        const double m = std::exp((twice / 2.0 + 55.0) * std::log(10.0) / 28.0);
        double below = m, above = m;
        for (int32_t i = 0; i < 4; ++i) {
            below = std::nextafter(below, 0.0);
            above = std::nextafter(above, 1e308);
            ms.push_back(below);
            ms.push_back(above);
        }
        ms.push_back(m);
    }
    for (const double m : ms) ASSERT_EQ(AmplitudeGraph::Height(m), expected(m)) << m;
}

TEST_F(Views, SilenceGivesABlackColumnAndALineOnRow142) {
    FeedSilence();  // frame of zeros
    const BitmapView s = analysis->Spectrogram().Picture();
    for (int32_t y = 0; y < 512; ++y) ASSERT_EQ(s.Pixel(1023, y), kBlack) << y;
    // The amplitude graph holds only its grid: the line lies on row 142, out of sight.
    FeedSilence();  // first half: presented
    const BitmapView amp = analysis->ImageSpAmp();
    for (int32_t y = 0; y < amp.height; ++y)
        for (int32_t x = 0; x < amp.width; ++x) {
            const Colour32 p = amp.Pixel(x, y);
            ASSERT_TRUE(p == kBlack || p == kAmplitudeGridColour) << x << "," << y;
        }
}

TEST_F(Views, PauseConsumesBlocksWithoutEffect) {
    FeedSilence();
    FeedSilence();  // first half: presented
    const uint64_t spectrumRev = analysis->ImageSpectrum().revision;
    const uint64_t ampRev = analysis->ImageSpAmp().revision;
    const bool half = analysis->HalfToggle();
    analysis->SetPaused(true);
    Feed([](int32_t, int64_t) { return 0.25f; });
    EXPECT_EQ(analysis->HalfToggle(), half);
    EXPECT_EQ(analysis->ImageSpectrum().revision, spectrumRev);
    EXPECT_EQ(analysis->ImageSpAmp().revision, ampRev);
    EXPECT_EQ(BlockRow(3, 2)[10], 0.25f);  // the block is not touched
    EXPECT_EQ(analysis->PeakLevels()[4], 0.0f);
    analysis->SetPaused(false);
    Feed([](int32_t, int64_t) { return 0.25f; });
    EXPECT_NE(analysis->HalfToggle(), half);  // the alternation continues where it stopped
}

TEST_F(Views, RefilledBlockIsSkippedAndCounted) {
    for (int32_t i = 0; i < 8; ++i) BlockRow(0, 3)[i] = 0.5f;
    BlockPass[3].store(12);  // the intake already wrote a later pass into block 3
    const bool half = analysis->HalfToggle();
    analysis->OnBlockReady(0, 3, 4);
    EXPECT_EQ(analysis->StaleBlocks(), 1u);
    EXPECT_EQ(analysis->HalfToggle(), half);
    EXPECT_EQ(BlockRow(0, 3)[0], 0.5f);
    analysis->OnBlockReady(0, 3, 12);
    EXPECT_EQ(analysis->StaleBlocks(), 1u);
    EXPECT_EQ(BlockRow(0, 3)[0], 0.0f);
    EXPECT_EQ(BlockConsumed[3].load(), 12u);
}

TEST_F(Views, ClosingFlagIgnoresTheMessage) {
    ClosingFlag = 1;
    BlockRow(0, 0)[0] = 0.5f;
    BlockPass[0].store(1);
    analysis->OnBlockReady(0, 0, 1);
    EXPECT_EQ(BlockRow(0, 0)[0], 0.5f);
    EXPECT_TRUE(analysis->HalfToggle());
}

TEST_F(Views, OnlyTheSelectedChannelIsTransformedWithPhaseOff) {
    // Two blocks with the dials on (one frame, then a first half): the
    // dials are shown when the frame under test begins.
    FeedSilence();
    FeedSilence();
    ASSERT_TRUE(analysis->PhaseViewShown(4));
    DrawPhase = 0;
    SelectedChannel = 3;
    Feed([](int32_t, int64_t t) { return static_cast<float>(std::sin(2 * kPi * 8 * t / 1024.0)); });
    // Channel 3 holds bins (bin 8 strong); channel 1 still holds windowed samples.
    EXPECT_GT(std::fabs(AccumulatorRow(2)[8].re) + std::fabs(AccumulatorRow(2)[8].im), 1e5);
    // pair 600 is sample 88 of this (second-half) block
    const float v = static_cast<float>(std::sin(2 * kPi * 8 * 88 / 1024.0)) * 32767.0f;
    EXPECT_FLOAT_EQ(AccumulatorRow(0)[600].re, v * AnalysisWindow[600]);
    for (int32_t i = 0; i < 8; ++i) EXPECT_FALSE(analysis->PhaseViewShown(i));
}

TEST_F(Views, AllChannelsScopeSampleIsThePlainSum) {
    SpectrumMode = 0;
    SelectedChannel = kAllChannels;
    Feed([](int32_t, int64_t) { return 1.0f; });  // second half of the first frame
    EXPECT_EQ(analysis->Scope().ScopeSamples()[1024 + 5], 8 * 32767.0f);
    EXPECT_EQ(analysis->Scope().ScopeSamples()[511], 0.0f);
    EXPECT_EQ(analysis->Scope().ScopeSamples()[1536], 0.0f);
}

// ---------------------------------------------------------------- grid + polyline

TEST(GridTrace, RedrawingOnlyTheChangesGivesTheTemplatePlusTheLine) {
    // Frame after frame of random polylines (steep, flat, far outside), drawn
    // incrementally and compared with a fresh template and Bitmap::LineTo.
    GridPattern pattern;
    pattern.grid = Rgb(4, 44, 80);
    pattern.zero = Rgb(164, 38, 38);
    pattern.zeroRow = 40;
    Bitmap tmpl(200, 90);
    for (int32_t x = 7; x < 200; x += 29) {
        pattern.column[x] = 1;
        tmpl.Line(x, 0, x, 89, pattern.grid);
    }
    for (int32_t y = 5; y < 90; y += 17) {
        pattern.row[y] = 1;
        tmpl.Line(0, y, 199, y, pattern.grid);
    }
    tmpl.Line(0, 40, 199, 40, pattern.zero);
    pattern.Finish();
    Bitmap drawn(200, 90);
    GridTrace trace;
    trace.Invalidate();
    uint32_t seed = 3;
    auto rnd = [&](int32_t span) {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<int32_t>((seed >> 8) % static_cast<uint32_t>(span));
    };
    int32_t rows[200];
    for (int32_t frame = 0; frame < 60; ++frame) {
        const int32_t n = frame % 7 == 3 ? 120 : 200;  // shorter lines too
        const int32_t style = frame % 3;
        for (int32_t x = 0; x < n; ++x) {
            rows[x] = style == 0   ? rnd(90)                           // anywhere
                      : style == 1 ? 45 + (rnd(9) - 4)                 // nearly flat
                                   : (rnd(2) ? -1 : 91) + rnd(3) - 1;  // rail to rail, outside
        }
        const int32_t startX = frame % 2 == 0 ? -1 : 0;
        const int32_t startY = rnd(140) - 25;
        trace.RequestGrid();
        trace.Draw(drawn, tmpl, pattern, startX, startY, rows, n, kWhite);
        Bitmap expected;
        expected.Assign(tmpl);
        expected.SetPenColour(kWhite);
        expected.MoveTo(startX, startY);
        for (int32_t x = 0; x < n; ++x) expected.LineTo(x, rows[x]);
        for (int32_t y = 0; y < 90; ++y)
            for (int32_t x = 0; x < 200; ++x)
                ASSERT_EQ(drawn.Pixel(x, y), expected.Pixel(x, y))
                    << "frame " << frame << " at " << x << "," << y;
        EXPECT_EQ(drawn.PenPos(), (Point{n - 1, rows[n - 1]}));
    }
    // A pending grid with no line after it leaves the bare grid.
    trace.RequestGrid();
    trace.Flush(drawn, tmpl, pattern);
    for (int32_t y = 0; y < 90; ++y)
        for (int32_t x = 0; x < 200; ++x) ASSERT_EQ(drawn.Pixel(x, y), tmpl.Pixel(x, y));
}

TEST_F(Views, ScopeTraceWithoutAGridStageDrawsOverTheOldTrace) {
    // Scope selected between the halves of a frame: the second half draws its
    // trace over the bitmap as it was (no grid stage ran), starting from the
    // pen's last position.
    float* s = scopeView.FrameSamples();
    for (int32_t i = 0; i < 1024; ++i) s[i] = 1300.0f;
    scopeView.DrawScopeGrid();
    scopeView.DrawScopeTrace();  // row 245
    for (int32_t i = 0; i < 1024; ++i) s[i] = -1300.0f;
    scopeView.DrawScopeTrace();  // row 265, over it
    scopeView.Present();
    const BitmapView b = scopeView.Presented();
    EXPECT_EQ(b.Pixel(500, 245), kScopeTraceColour);
    EXPECT_EQ(b.Pixel(500, 265), kScopeTraceColour);
    scopeView.Present();  // an empty frame: the bitmap with both traces is drawn again
    scopeView.DrawScopeGrid();
    scopeView.DrawScopeTrace();
    scopeView.Present();
    const BitmapView c = scopeView.Presented();
    ASSERT_EQ(c.bits, b.bits);
    EXPECT_EQ(c.Pixel(500, 245), kBlack);  // the grid stage cleared both
    EXPECT_EQ(c.Pixel(500, 265), kScopeTraceColour);
}

// ---------------------------------------------------------------- spectrum grid

TEST(SpectrumGrid, ColumnsPerSampleRate) {
    struct Case {
        int32_t rate;
        std::vector<int32_t> xs;
    } cases[] = {
        {22050, {0, 46, 93, 139, 186, 232, 279, 325, 372, 418, 465}},
        {44100, {0,   23,  46,  69,  93,  116, 139, 162, 186, 209, 232,
                 255, 279, 302, 325, 348, 372, 395, 418, 441, 465, 488}},
        {48000, {0,   21,  42,  63,  85,  106, 127, 149, 170, 191, 213, 234,
                 255, 276, 298, 319, 340, 362, 383, 404, 426, 447, 468, 489}},
        {11025, {}},
    };
    for (const auto& c : cases) {
        int32_t xs[32];
        const int32_t n = AmplitudeGraph::FrequencyGridColumns(c.rate, xs);
        EXPECT_EQ(std::vector<int32_t>(xs, xs + n), c.xs) << c.rate;
    }
    int32_t xs[32];
    EXPECT_EQ(AmplitudeGraph::FrequencyGridColumns(8000, xs), 17);
    EXPECT_EQ(xs[16], 512);
}

TEST_F(Views, AmplitudeGridPixels) {
    for (int32_t rate : {22050, 11025}) {
        SampleRate = rate;
        graph.DrawGrid(rate);
        graph.Present();
        const BitmapView amp = graph.Presented();
        int32_t xs[32];
        const int32_t n = AmplitudeGraph::FrequencyGridColumns(rate, xs);
        for (int32_t x = 0; x < 512; ++x) {
            bool line = false;
            for (int32_t i = 0; i < n; ++i) line = line || xs[i] == x;
            EXPECT_EQ(amp.Pixel(x, 50), line ? kAmplitudeGridColour : kBlack) << rate << " " << x;
        }
        for (int32_t y : {0, 14, 29, 43, 58, 72, 87, 101, 116, 130})
            EXPECT_EQ(amp.Pixel(300, y), kAmplitudeGridColour) << y;
        EXPECT_EQ(amp.Pixel(300, 131), kBlack);
        EXPECT_EQ(amp.Pixel(300, 141), kBlack);
    }
}

TEST_F(Views, SpectrogramScrollsOneColumnPerFrameAndHoldsThePresentedPicture) {
    SelectedChannel = 1;
    auto tone = [](int32_t c, int64_t t) {
        return c == 0 ? static_cast<float>(0.5 * std::sin(2 * kPi * 100 * t / 1024.0)) : 0.0f;
    };
    Feed(tone);  // frame 1
    Feed(tone);  // first half: presented, scrolled
    const BitmapView shown = analysis->ImageSpectrum();
    const Colour32 lit = shown.Pixel(1023, 511 - 100);
    EXPECT_NE(lit & 0xFFFFFF, 0u);
    // The scrolled bitmap already moved the column to 1022.
    EXPECT_EQ(analysis->Spectrogram().Picture().Pixel(1022, 511 - 100), lit);
    FeedSilence();  // second half: a new (mixed) column; the presented picture is unchanged
    EXPECT_EQ(analysis->ImageSpectrum().revision, shown.revision);
    EXPECT_EQ(shown.Pixel(1023, 511 - 100), lit);
    for (int32_t i = 0; i < 3000; ++i) FeedSilence();  // wraps the column ring
    const BitmapView later = analysis->ImageSpectrum();
    for (int32_t y = 0; y < 512; y += 37) EXPECT_EQ(later.Pixel(0, y), kBlack);
}

TEST_F(Views, SpectrogramHistorySurvivesTheStoreWrap) {
    // A tone that moves every frame gives every column its own look; the
    // picture shown must always be the last 1024 columns in order, also after
    // the window on the store has wrapped (every 1032 frames).
    SelectedChannel = 1;
    Gain = 1.0f;
    std::vector<std::array<uint32_t, 512>> history;
    int64_t frame = 0;
    auto tone = [&frame](int32_t c, int64_t t) {
        const double bin = 3 + (frame * 7) % 500;
        return c == 0 ? static_cast<float>(0.5 * std::sin(2 * kPi * bin * t / 1024.0)) : 0.0f;
    };
    for (frame = 0; frame < 2300; ++frame) {
        Feed(tone);  // completes a frame (second half)
        Feed(tone);  // first half: presents it
        const BitmapView v = analysis->ImageSpectrum();
        std::array<uint32_t, 512> column{};
        for (int32_t y = 0; y < 512; ++y) column[y] = v.Pixel(1023, y);
        history.push_back(column);
        if (frame % 97 == 0 || (frame >= 1025 && frame <= 1040) || frame >= 2290) {
            const int64_t n = static_cast<int64_t>(history.size());
            for (int32_t x = 0; x < 1024; ++x) {
                const int64_t h = n - 1 - (1023 - x);
                for (int32_t y = 0; y < 512; y += 31) {
                    const uint32_t expected = h >= 0 ? history[h][y] : kBlack;
                    ASSERT_EQ(v.Pixel(x, y), expected) << "frame " << frame << " x " << x;
                }
            }
        }
    }
}

TEST_F(Views, AmplitudeGridFollowsASampleRateChangeInBothBuffers) {
    SelectedChannel = 1;
    auto noise = [](int32_t c, int64_t t) {
        return c == 0 ? static_cast<float>(((t * 7919) % 200) / 1000.0 - 0.1) : 0.0f;
    };
    for (int32_t i = 0; i < 6; ++i) Feed(noise);  // 48000: lines at 21, 42, ...
    SampleRate = 22050;                           // lines at 46, 93, ...
    for (int32_t i = 0; i < 6; ++i) {
        Feed(noise);
        const BitmapView shown = analysis->ImageSpAmp();
        if (i < 3) continue;  // until the first frame drawn at the new rate is presented
        // A column of the old grid must show no grid colour where the line
        // does not pass: scan row 3 (a row the noisy line stays below).
        EXPECT_NE(shown.Pixel(21, 3), kAmplitudeGridColour) << i;
        EXPECT_NE(shown.Pixel(42, 3), kAmplitudeGridColour) << i;
        EXPECT_EQ(shown.Pixel(46, 3), kAmplitudeGridColour) << i;
        EXPECT_EQ(shown.Pixel(93, 3), kAmplitudeGridColour) << i;
    }
}

TEST_F(Views, SwitchingToTheScopeAndBackKeepsTheSpectrogramScrolling) {
    SelectedChannel = 1;
    auto tone = [](int32_t c, int64_t t) {
        return c == 0 ? static_cast<float>(0.5 * std::sin(2 * kPi * 200 * t / 1024.0)) : 0.0f;
    };
    Feed(tone);
    Feed(tone);  // presented: the spectrogram with one lit column at 1023
    ASSERT_NE(analysis->ImageSpectrum().Pixel(1023, 511 - 200) & 0xFFFFFF, 0u);
    SpectrumMode = 0;
    for (int32_t i = 0; i < 6; ++i) Feed(tone);  // three frames of scope
    const BitmapView scope = analysis->ImageSpectrum();
    EXPECT_EQ(scope.Pixel(52, 5), kScopeGridColour);  // the scope's grid is shown
    // The trace of 0.5 x 32767 reaches 127 rows above and below the zero line.
    int32_t top = 512, bottom = -1;
    for (int32_t y = 0; y < 512; ++y)
        for (int32_t x = 1; x < 1024; ++x)
            if (scope.Pixel(x, y) == kScopeTraceColour) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_NEAR(top, 255 - 127, 2);
    EXPECT_NEAR(bottom, 255 + 127, 2);
    SpectrumMode = 1;
    Feed(tone);
    Feed(tone);  // presented again
    // Four frames later the first lit column has moved four columns left.
    const BitmapView back = analysis->ImageSpectrum();
    EXPECT_NE(back.Pixel(1023 - 4, 511 - 200) & 0xFFFFFF, 0u);
    EXPECT_EQ(back.Pixel(1023 - 5, 511 - 200), kBlack);
}

// ---------------------------------------------------------------- scope

TEST_F(Views, ScopeRowsForPlusMinus4096OverGainAndTheLimits) {
    SpectrumMode = 0;
    Gain = 2.0f;
    struct Case {
        float value;
        int32_t row;
    } cases[] = {{4096.0f / 2.0f, 223}, {-4096.0f / 2.0f, 287}, {0.0f, 255},
                 {1.0e7f, -1},          {-1.0e7f, 513},         {127.0f, 254}};
    for (const auto& c : cases) {
        float* s = scopeView.FrameSamples();
        for (int32_t i = 0; i < 1024; ++i) s[i] = c.value;
        scopeView.DrawScopeGrid();
        scopeView.DrawScopeTrace();
        scopeView.Present();
        EXPECT_EQ(scopeView.LastScopeRow(), c.row) << c.value;
        if (c.row >= 0 && c.row < 512) {
            EXPECT_EQ(scopeView.Presented().Pixel(600, c.row), kScopeTraceColour);
        }
    }
    // Overdriven traces run outside the bitmap: rows 0 and 511 keep the grid.
    EXPECT_EQ(scopeView.Presented().Pixel(600, 511), kBlack);
}

TEST_F(Views, ScopeGridLines) {
    scopeView.DrawScopeGrid();
    scopeView.Present();
    const BitmapView s = scopeView.Presented();
    EXPECT_EQ(s.Pixel(52, 10), kScopeGridColour);
    EXPECT_EQ(s.Pixel(980, 10), kScopeGridColour);
    EXPECT_EQ(s.Pixel(53, 10), kBlack);
    EXPECT_EQ(s.Pixel(10, 31), kScopeGridColour);
    EXPECT_EQ(s.Pixel(10, 479), kScopeGridColour);
    EXPECT_EQ(s.Pixel(10, 511), kBlack);
    EXPECT_EQ(s.Pixel(52, 255), kScopeZeroColour);
}

TEST_F(Views, ShiftedMagnifiedSpansReadTheZeroMargins) {
    SpectrumMode = 0;
    Gain = 1.0f;
    float* s = scopeView.FrameSamples();
    for (int32_t i = 0; i < 1024; ++i) s[i] = 1300.0f;  // 10 rows above the zero line
    struct Case {
        int32_t mas, shift;
        int32_t rowLeft, rowRight;
    } cases[] = {{80, 500, 245, 255}, {5, -500, 255, 245}, {20, 0, 245, 245}};
    for (const auto& c : cases) {
        ScopeMas = c.mas;
        ScopeShift = c.shift;
        scopeView.DrawScopeGrid();
        scopeView.DrawScopeTrace();
        scopeView.Present();
        const BitmapView b = scopeView.Presented();
        EXPECT_EQ(b.Pixel(0, c.rowLeft), kScopeTraceColour) << c.mas << " " << c.shift;
        EXPECT_EQ(b.Pixel(1023, c.rowRight), kScopeTraceColour) << c.mas << " " << c.shift;
        EXPECT_EQ(scopeView.LastScopeRow(), c.rowRight);
    }
}

TEST_F(Views, ScopeTraceStartsFromTheLastRowOfThePreviousTrace) {
    SpectrumMode = 0;
    float* s = scopeView.FrameSamples();
    for (int32_t i = 0; i < 1024; ++i) s[i] = 1300.0f;
    scopeView.DrawScopeGrid();
    scopeView.DrawScopeTrace();
    ASSERT_EQ(scopeView.LastScopeRow(), 245);
    for (int32_t i = 0; i < 1024; ++i) s[i] = -1300.0f;
    scopeView.DrawScopeGrid();
    scopeView.DrawScopeTrace();
    scopeView.Present();
    const BitmapView b = scopeView.Presented();
    for (int32_t y = 245; y <= 265; ++y) EXPECT_EQ(b.Pixel(0, y), kScopeTraceColour) << y;
    EXPECT_EQ(b.Pixel(1, 250), kBlack);
}

// ---------------------------------------------------------------- phase

TEST_F(Views, QuarterPeriodDelayReadsNinetyWithTheNeedleRight) {
    // 3000 Hz at 48000: bin 64, period 16 samples; channel 2 runs 4 samples
    // late, channel 3 four samples early.
    auto signal = [](int32_t c, int64_t t) {
        const double shift = c == 1 ? -4.0 : c == 2 ? 4.0 : 0.0;
        if (c > 2) return 0.0f;
        return static_cast<float>(0.5 * std::sin(2 * kPi * (t + shift) / 16.0));
    };
    Feed(signal);
    Feed(signal);
    Feed(signal);
    const double two = std::atof(analysis->Dials().PhaseText(1));
    const double three = std::atof(analysis->Dials().PhaseText(2));
    EXPECT_NEAR(two, 90.0, 0.5);
    EXPECT_NEAR(three, -90.0, 0.5);
    const BitmapView dial2 = analysis->PaintBox(1), dial3 = analysis->PaintBox(2);
    EXPECT_EQ(dial2.Pixel(41 + 40, 41), kPhaseNeedleColour);  // right
    EXPECT_EQ(dial3.Pixel(41 - 40, 41), kPhaseNeedleColour);  // left
    const BitmapView master = analysis->PaintBox(0);
    EXPECT_EQ(master.Pixel(41, 1), kPhaseNeedleColour);    // straight up
    EXPECT_EQ(master.Pixel(4, 76), art.lamp.Pixel(2, 4));  // lit lamps on the reference dial
    EXPECT_EQ(master.Pixel(74, 76), art.lamp.Pixel(2, 4));
    EXPECT_NE(dial2.Pixel(4, 76), art.lamp.Pixel(2, 4));
    // Silent channels: p = 0, theta 0, needle up.
    EXPECT_EQ(analysis->PaintBox(5).Pixel(41, 1), kPhaseNeedleColour);
}

TEST_F(Views, HalfTurnTextAndThePeakSearchRange) {
    DrawPhase = 1;
    MasterPhase = 1;
    struct Case {
        Complex ref, x;
        const char* text;
    } cases[] = {
        {{1.0f, 0.0f}, {-1.0f, -0.0f}, "180"},   // B = +0, A < 0: -180.0 is written 180
        {{1.0f, 0.0f}, {-1.0f, 0.0f}, "180.0"},  // B = -0: +180.0 keeps its text
        {{1.0f, 0.0f}, {0.0f, 1.0f}, "90.0"},
    };
    for (const auto& c : cases) {
        for (int32_t ch = 0; ch < 8; ++ch)
            std::fill(AccumulatorRow(ch), AccumulatorRow(ch) + 1024, Complex{0, 0});
        AccumulatorRow(0)[10] = c.ref;
        AccumulatorRow(1)[10] = c.x;
        // strong bins outside 2..509 are never chosen
        for (int32_t k : {0, 1, 510, 511}) {
            AccumulatorRow(0)[k] = {1e6f, 0};
            AccumulatorRow(1)[k] = {0, 1e6f};
        }
        dials.UpdatePhaseViews(1024);
        EXPECT_STREQ(dials.PhaseText(1), c.text);
    }
}

TEST_F(Views, AnUnchangedDialIsNotRedrawnAndAMovedMarkIs) {
    for (int32_t ch = 0; ch < 8; ++ch)
        std::fill(AccumulatorRow(ch), AccumulatorRow(ch) + 1024, Complex{0, 0});
    dials.UpdatePhaseViews(1024);
    const uint64_t rev = dials.PaintBox(3).revision;
    const Colour32 lampAt1 = dials.PaintBox(0).Pixel(4, 76);
    dials.UpdatePhaseViews(1024);
    EXPECT_EQ(dials.PaintBox(3).revision, rev);  // same reading: the same picture
    MasterPhase = 4;
    dials.UpdatePhaseViews(1024);
    EXPECT_NE(dials.PaintBox(3).revision, rev);
    EXPECT_EQ(dials.PaintBox(3).Pixel(4, 76), lampAt1);  // the lamps moved to dial 4
    EXPECT_EQ(dials.PaintBox(0).Pixel(4, 76), art.image10.Pixel(4, 76));
}

TEST_F(Views, EqualPeaksChooseTheLowestBin) {
    MasterPhase = 2;
    for (int32_t ch = 0; ch < 8; ++ch)
        std::fill(AccumulatorRow(ch), AccumulatorRow(ch) + 1024, Complex{0, 0});
    // Same sum |R.re| + |X.re| + |X.im| + |R.im| = 2 at bins 301 and 47: the
    // reading must come from bin 47 (X a quarter turn behind: 90).
    AccumulatorRow(1)[47] = {1.0f, 0.0f};
    AccumulatorRow(0)[47] = {0.0f, 1.0f};
    AccumulatorRow(1)[301] = {1.0f, 0.0f};
    AccumulatorRow(0)[301] = {-1.0f, 0.0f};
    dials.UpdatePhaseViews(1024);
    EXPECT_STREQ(dials.PhaseText(0), "90.0");
    AccumulatorRow(0)[47] = {0.0f, 0.5f};  // now bin 301 is the larger
    dials.UpdatePhaseViews(1024);
    EXPECT_STREQ(dials.PhaseText(0), "180.0");
}

// The captions and lamps a dial keeps from one composition to the next give
// the picture a fresh composition gives: needles sweeping over the reading,
// the channel number, "синхр." and the lamps, the reference channel moving,
// the artwork changing under them.
TEST_F(Views, AKeptCaptionIsTheCaptionAFreshDialDraws) {
    PhaseDials kept(&art.image10, &art.lamp);
    auto setPhases = [](int32_t step) {
        for (int32_t ch = 0; ch < 8; ++ch) {
            std::fill(AccumulatorRow(ch), AccumulatorRow(ch) + 1024, Complex{0, 0});
            const double a = (step * (ch + 1) * 7 % 360) * kPi / 180.0;
            AccumulatorRow(ch)[10] = {static_cast<float>(std::cos(a)),
                                      static_cast<float>(std::sin(a))};
        }
    };
    for (int32_t step = 0; step < 400; ++step) {
        MasterPhase = 1 + (step / 50) % 8;
        if (step == 230) art.image10.SetPixel(75, 5, Rgb(255, 0, 255));
        if (step == 310) art.lamp.SetPixel(4, 4, Rgb(0, 255, 255));
        setPhases(step);
        kept.UpdatePhaseViews(1024);
        PhaseDials fresh(&art.image10, &art.lamp);
        fresh.UpdatePhaseViews(1024);
        for (int32_t i = 0; i < 8; ++i) {
            const BitmapView a = kept.PaintBox(i), b = fresh.PaintBox(i);
            for (int32_t y = 0; y < kPhaseSize; ++y)
                for (int32_t x = 0; x < kPhaseSize; ++x)
                    ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y))
                        << "step " << step << " dial " << i << " at " << x << "," << y;
        }
    }
}

// ---------------------------------------------------------------- sync clock

TEST(SyncClock, TimerStep) {
    struct Case {
        int32_t rate;
        uint8_t step;
    } cases[] = {{48000, 96}, {44100, 88},  {22050, 44}, {8000, 16}, {96000, 192},
                 {6000, 32},  {192000, 32}, {7999, 32},  {96001, 32}};
    for (const auto& c : cases) EXPECT_EQ(TimerStep(c.rate), c.step) << c.rate;
}

TEST(SyncClock, TickDropsTheExcessAtTheModulus) {
    const int32_t step = TimerStep(44100);
    EXPECT_EQ(TimerCounterAfter(0, step, TimerTickModulus, 2234), 2234 * 88);
    // 196680 would overshoot by 72: set to 0.
    EXPECT_EQ(TimerCounterAfter(0, step, TimerTickModulus, 2235), 0);
}

TEST_F(Views, ClockAfterResetRedUpGreenDownYellowDown) {
    // The panel's handler (the form's sbRealTimeClick) sets RealTime and
    // resets the counters.
    RealTime = 1;
    analysis->ResetSyncCounters();
    EXPECT_EQ(AsioTickCounter.load(), 0);
    EXPECT_EQ(TimerTickCounter, 98304);
    FeedSilence();  // the clock is drawn per block while RealTime is on
    const BitmapView c = analysis->ImageClockFace();
    EXPECT_EQ(c.Pixel(100, 30), kClockRed);      // red hand up
    EXPECT_EQ(c.Pixel(100, 0), kClockRed);       // 100 pixels long
    EXPECT_EQ(c.Pixel(100, 190), kClockGreen);   // green hand down
    EXPECT_EQ(c.Pixel(100, 160), kClockYellow);  // yellow hand down on the sub-dial
    EXPECT_EQ(c.Pixel(100, 166), kClockYellow);
    EXPECT_EQ(c.Pixel(100, 170), kClockGreen);  // below the yellow hand's tip
    // The small ring around the red hand's mid point (100, 50).
    EXPECT_EQ(c.Pixel(96, 49), kClockRed);
}

TEST_F(Views, ClockIsRedrawnPerBlockEvenWhilePaused) {
    RealTime = 1;
    analysis->SetPaused(true);
    const uint64_t rev = analysis->ImageClockFace().revision;
    FeedSilence();
    EXPECT_NE(analysis->ImageClockFace().revision, rev);
}

// The clock's readouts, kept while no hand touches them, give the picture a
// fresh clock draws: hands sweeping over them at every angle, the rate
// changing its text.
TEST_F(Views, KeptClockReadoutsAreTheReadoutsAFreshClockDraws) {
    SyncClock kept(&art.kvarel);
    for (int32_t step = 0; step < 500; ++step) {
        if (step % 100 == 0) SampleRate = step == 200 ? 8000 : step == 300 ? 192000 : 48000;
        AsioTickCounter.store((step * 1931) % AsioTickModulus);
        SetTimerTickCounter((step * 3 * 1931) % TimerTickModulus, 0);
        kept.DrawSyncClock();
        SetTimerTickCounter((step * 3 * 1931) % TimerTickModulus, 0);
        SyncClock fresh(&art.kvarel);
        fresh.DrawSyncClock();
        const BitmapView a = kept.ImageClockFace(), b = fresh.ImageClockFace();
        for (int32_t y = 0; y < kClockSize; ++y)
            for (int32_t x = 0; x < kClockSize; ++x)
                ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y))
                    << "step " << step << " at " << x << "," << y;
    }
}

// The same hands and readouts as the last composition leave the picture (and
// its revision) as it is; a hand that moved is drawn.
TEST_F(Views, AnUnchangedClockIsNotRedrawnAndAMovedHandIs) {
    SyncClock clock(&art.kvarel);
    SampleRate = 48000;
    AsioTickCounter.store(1000);
    SetTimerTickCounter(5000, 0);
    clock.DrawSyncClock();
    const uint64_t rev = clock.ImageClockFace().revision;
    clock.DrawSyncClock();
    EXPECT_EQ(clock.ImageClockFace().revision, rev);
    AsioTickCounter.store(1000 + AsioTickModulus / 4);
    clock.DrawSyncClock();
    EXPECT_NE(clock.ImageClockFace().revision, rev);
    SyncClock fresh(&art.kvarel);
    fresh.DrawSyncClock();
    const BitmapView a = clock.ImageClockFace(), b = fresh.ImageClockFace();
    for (int32_t y = 0; y < kClockSize; ++y)
        for (int32_t x = 0; x < kClockSize; ++x) ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y));
}

// ---------------------------------------------------------------- allocation

TEST_F(Views, FramesAllocateNothing) {
    RealTime = 1;
    DrawPhase = 1;
    SelectedChannel = kAllChannels;
    BlockFeeder feeder;
    for (int32_t i = 0; i < 6; ++i) feeder.Feed(*analysis);  // fonts loaded, captions sized
    test::RealTimeAllocationGuard guard;
    for (int32_t i = 0; i < 20; ++i) feeder.Feed(*analysis);
    SpectrumMode = 0;
    ScopeMas = 12;
    for (int32_t i = 0; i < 20; ++i) feeder.Feed(*analysis);
    EXPECT_EQ(guard.Close(), 0);
}

}  // namespace
}  // namespace echolad
