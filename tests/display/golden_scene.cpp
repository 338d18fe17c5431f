// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/display/golden_scene.h"

#include <cmath>

#include "capture/store.h"
#include "dsp/windows.h"
#include "shared_state/view_state.h"

namespace echolad::testing {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 48000.0;
}  // namespace

StandInArtwork::StandInArtwork() {
    image10.Clear(Rgb(12, 14, 18));
    image10.SetPenColour(Rgb(60, 70, 80));
    image10.EllipseOutline({1, 1, 82, 82});
    image10.EllipseOutline({21, 21, 62, 62});
    image10.Line(41, 1, 41, 81, Rgb(40, 48, 56));
    image10.Line(1, 41, 81, 41, Rgb(40, 48, 56));
    image10.Line(12, 12, 70, 70, Rgb(30, 36, 42));
    image10.Line(12, 70, 70, 12, Rgb(30, 36, 42));
    image10.FillRect({2, 72, 11, 81}, Rgb(50, 40, 20));
    image10.FillRect({72, 72, 81, 81}, Rgb(50, 40, 20));

    lamp.Clear(Rgb(200, 120, 0));
    lamp.FillRect({2, 2, 7, 7}, Rgb(255, 200, 60));

    kvarel.Clear(Rgb(0, 0, 70));
    kvarel.SetPenColour(Rgb(150, 150, 190));
    kvarel.EllipseOutline({4, 4, 197, 197});
    for (int32_t deg = 0; deg < 360; deg += 30) {
        const double r = (90.0 - deg) * kPi / 180.0;
        const auto x0 = static_cast<int32_t>(std::lround(100 + 88 * std::cos(r)));
        const auto y0 = static_cast<int32_t>(std::lround(100 - 88 * std::sin(r)));
        const auto x1 = static_cast<int32_t>(std::lround(100 + 96 * std::cos(r)));
        const auto y1 = static_cast<int32_t>(std::lround(100 - 96 * std::sin(r)));
        kvarel.Line(x0, y0, x1, y1, Rgb(200, 200, 230));
    }
    kvarel.FillRect({45, 92, 82, 107}, Rgb(0, 0, 30));
    kvarel.FillRect({122, 92, 159, 107}, Rgb(0, 0, 30));
    kvarel.SetPenColour(Rgb(110, 110, 150));
    kvarel.EllipseOutline({74, 116, 127, 169});
    kvarel.Line(100, 164, 100, 168, Rgb(220, 220, 240));  // the sub-dial's zero mark
}

float SceneSample(int32_t c, int64_t t) {
    const double s = static_cast<double>(t) / kRate;
    switch (c) {
        case 0:
            return static_cast<float>(0.5 * std::sin(2 * kPi * 3000 * s));
        case 1:  // a quarter period (4 samples) later than channel 1
            return static_cast<float>(0.5 * std::sin(2 * kPi * 3000 * (s - 4 / kRate)));
        case 2:
            return static_cast<float>(0.25 * std::sin(2 * kPi * 1000 * s + 1.0));
        case 3: {  // deterministic noise
            uint32_t x = static_cast<uint32_t>(t) * 2654435761u + 12345u;
            x ^= x >> 13;
            x *= 0x5bd1e995u;
            x ^= x >> 15;
            return static_cast<float>((x & 0xFFFF) / 65535.0 - 0.5) * 0.2f;
        }
        case 4:
            return (t / 48) % 2 == 0 ? 0.8f : -0.8f;
        case 5:
            return 0.0f;
        case 6:
            return static_cast<float>(0.99 * std::sin(2 * kPi * 7500 * s));
        default: {
            const double f0 = 200.0, rate = 6000.0;  // Hz per second
            return static_cast<float>(0.3 * std::sin(2 * kPi * (f0 * s + rate * s * s / 2)));
        }
    }
}

void BlockFeeder::Feed(BlockAnalysis& analysis) {
    const int32_t b = static_cast<int32_t>(pass % kBlockCount);
    for (int32_t c = 0; c < kChannelCount; ++c) {
        float* row = BlockRow(c, b);
        for (int32_t i = 0; i < kBlockSamples; ++i) row[i] = SceneSample(c, t + i);
    }
    ++pass;
    BlockPass[b].store(pass, std::memory_order_release);
    AsioTickCounter.store((AsioTickCounter.load() + 1024) % AsioTickModulus);
    analysis.OnBlockReady(0, b, pass);
    analysis.ComposeStateViews();  // a present after every block
    t += kBlockSamples;
}

Bitmap Snapshot(const BitmapView& view) {
    Bitmap b;
    b.Assign(view);
    return b;
}

std::vector<NamedPicture> RenderGoldenScenes() {
    std::vector<NamedPicture> out;
    StandInArtwork art;

    {  // Spectrum, all channels, dials, meters and clock.
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        SelectedChannel = kAllChannels;
        DrawPhase = 1;
        SpectrumMode = 1;
        MasterPhase = 1;
        FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data());
        RealTime = 1;
        BlockAnalysis analysis(art.Artwork());
        analysis.PrepareFirstShow();
        analysis.ResetSyncCounters();
        BlockFeeder feeder;
        // 80 frames; the last block is a first half, so the controls show the
        // 80th frame.
        for (int32_t i = 0; i < 160; ++i) feeder.Feed(analysis);
        out.push_back({"spectrum", Snapshot(analysis.ImageSpectrum())});
        out.push_back({"amplitude", Snapshot(analysis.ImageSpAmp())});
        Bitmap dials(4 * kPhaseSize, 2 * kPhaseSize);
        for (int32_t i = 0; i < 8; ++i) {
            Bitmap one = Snapshot(analysis.PaintBox(i));
            dials.Draw((i % 4) * kPhaseSize, (i / 4) * kPhaseSize, one);
        }
        out.push_back({"dials", std::move(dials)});
        out.push_back({"clock", Snapshot(analysis.ImageClockFace())});
        Bitmap meters(271, 8 * 6, Rgb(40, 40, 40));
        for (int32_t i = 0; i < 8; ++i) meters.Draw(0, i * 6 + 1, analysis.LedDisplay(i).Buffer());
        out.push_back({"meters", std::move(meters)});
    }
    {  // Scope of channel 1, whole frame, then magnified and shifted.
        ResetCaptureStore();
        ResetViewState();
        SampleRate = 48000;
        Gain = 1.0f;
        SelectedChannel = 5;
        DrawPhase = 0;
        SpectrumMode = 0;
        ScopeMas = 4;
        FillAnalysisWindow(WindowFunction::Hann, AnalysisWindow.data());
        BlockAnalysis analysis(art.Artwork());
        analysis.PrepareFirstShow();
        BlockFeeder feeder;
        for (int32_t i = 0; i < 4; ++i) feeder.Feed(analysis);  // ends on a first half
        out.push_back({"scope", Snapshot(analysis.ImageSpectrum())});
        SelectedChannel = 1;
        ScopeMas = 20;
        ScopeShift = 100;
        for (int32_t i = 0; i < 4; ++i) feeder.Feed(analysis);
        out.push_back({"scope_magnified", Snapshot(analysis.ImageSpectrum())});
    }
    ResetCaptureStore();
    ResetViewState();
    return out;
}

}  // namespace echolad::testing
