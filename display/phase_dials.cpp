// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/phase_dials.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "capture/store.h"
#include "display/fixed_text.h"
#include "display/frame.h"
#include "dsp/frame_kernels.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr long double kPiL = 3.141592653589793238462643383279502884L;

}  // namespace

PhaseDials::PhaseDials(const Bitmap* image10, const Bitmap* imagePH1a)
    : blankDial_(kPhaseSize, kPhaseSize, kBlack),
      blankLamp_(9, 9, kBlack),
      image10_(image10 != nullptr ? image10 : &blankDial_),
      imagePH1a_(imagePH1a != nullptr ? imagePH1a : &blankLamp_) {
    Font::Get(FontFace::SmallFonts7);  // loaded now, not in the first frame
    // The dials are composed only before a present (the window's presenter
    // makes sure the display server has read the last one first), so they
    // can be put from their own pixels.
    for (auto& box : boxes_) {
        box.SetSize(kPhaseSize, kPhaseSize);
        box.ShareWithDisplay();
    }
}

void PhaseDials::TakeReadings(int32_t n) noexcept {
    for (int32_t i = 0; i < kChannelCount; ++i) {
        const bool shown =
            (i < 2 && kChannelCount >= 2) || (i < 4 && kChannelCount >= 4) || kChannelCount == 8;
        shown_[i] = shown;
    }
    // The reference channel: the dials are confined to 1..8 (an edited
    // settings file could name another) so the reference row always exists.
    const int32_t master = (MasterPhase >= 1 && MasterPhase <= kChannelCount) ? MasterPhase : 1;
    const Complex* ref = AccumulatorRow(master - 1);
    const int32_t last = std::min(n / 2 - 3, kFrameSize / 2 - 1);
    // The reference's |re| and |im| once for all channels.
    double refRe[kFrameSize / 2], refIm[kFrameSize / 2];
    for (int32_t k = 2; k <= last; ++k) {
        refRe[k] = std::fabs(double{ref[k].re});
        refIm[k] = std::fabs(double{ref[k].im});
    }
    for (int32_t ch = 1; ch <= kChannelCount; ++ch) {
        const Complex* x = AccumulatorRow(ch - 1);
        // s(k) = |R.re| + |X.re| + |X.im| + |R.im|, added in that order, for
        // every bin first (a loop the compiler vectorises), then the first
        // strictly largest.
        double sums[kFrameSize / 2];
        for (int32_t k = 2; k <= last; ++k) {
            sums[k] = refRe[k] + std::fabs(double{x[k].re}) + std::fabs(double{x[k].im}) + refIm[k];
        }
        // The first bin with the largest sum; p stays 0 when no sum is above
        // 0 (a NaN sum is never chosen, as "s > best" would never hold).
        const double best = LargestAboveZero(sums + 2, last - 1);
        const int32_t p = best > 0.0 ? 2 + FirstEqual(sums + 2, last - 1, best) : 0;
        const double xr = x[p].re, xi = x[p].im, rr = ref[p].re, ri = ref[p].im;
        const double a = xr * rr + xi * ri;
        const double b = xr * ri - xi * rr;
        const double theta = std::atan2(b, a);
        // theta as float32, in degrees, plus 90, back to radians, as float32.
        const auto thetaF = static_cast<float>(theta);
        const long double degrees = static_cast<long double>(thetaF) * 180.0L / kPiL + 90.0L;
        angles_[ch - 1] = static_cast<float>(degrees * kPiL / 180.0L);
    }
    readMaster_ = MasterPhase;
    pending_ = true;
}

void PhaseDials::Compose() noexcept {
    if (!pending_) return;
    pending_ = false;
    for (int32_t ch = 1; ch <= kChannelCount; ++ch)
        DrawPhaseDial(ch, ch - 1, angles_[ch - 1], readMaster_);
}

void PhaseDials::DrawPhaseDial(int32_t ch, int32_t target, double a, int32_t master) noexcept {
    if (target < 0 || target >= kChannelCount || !shown_[target]) return;
    Bitmap& bm = boxes_[target];

    const int32_t cx = bm.Width() / 2, cy = bm.Height() / 2;
    const double g = (1.0 / bm.Width()) * bm.Width() * 100.0;
    const double c = std::cos(a), s = std::sin(a);
    const auto x1 = cx + static_cast<int32_t>(std::nearbyint(2000.0 * c / g));
    const auto y1 = cy - static_cast<int32_t>(std::nearbyint(2000.0 * s / g));
    const auto x2 = cx + static_cast<int32_t>(std::nearbyint(2.0 * 2000.0 * c / g));
    const auto y2 = cy - static_cast<int32_t>(std::nearbyint(2.0 * 2000.0 * s / g));

    // Reading d = -(a in degrees - 90).
    const long double d = -(static_cast<long double>(a) * 180.0L / kPiL - 90.0L);
    char text[48];
    FormatOneDecimal(d, text);  // "%2.1f": at least three characters, never padded
    if (std::strcmp(text, "-180.0") == 0) std::strcpy(text, "180");
    std::memcpy(texts_[target].data(), text, sizeof texts_[target] - 1);

    // The dial is a function of these; the same inputs as the last
    // composition give the same pixels, which the bitmap still holds.
    const Bitmap& dial = *image10_;
    const Bitmap& lamp = *imagePH1a_;
    DialInputs inputs{};
    inputs.x1 = x1;
    inputs.y1 = y1;
    inputs.x2 = x2;
    inputs.y2 = y2;
    inputs.channel = ch;
    inputs.master = ch == master;
    inputs.dial = &dial;
    inputs.dialRevision = dial.Revision();
    inputs.lamp = &lamp;
    inputs.lampRevision = lamp.Revision();
    std::memcpy(inputs.text, text, sizeof inputs.text - 1);
    if (inputs_[target] == inputs) return;
    inputs_[target] = inputs;

    // The needles are restored and drawn every time; the captions and the
    // lamps only when something touched them or they changed
    // (display/caption_cache.h).
    OverlayLog& log = logs_[target];
    Rect touched[kDialSlots + 2];
    int32_t count = log.Boxes(touched, kDialSlots);
    touched[count++] = LineBox(cx, cy, x1, y1);
    touched[count++] = LineBox(cx, cy, x2, y2);
    const Font& font = Font::Get(FontFace::SmallFonts7);
    bm.SetFont(&font);
    char number[12];
    FormatInt(ch, number);
    static constexpr const char* kSync = "синхр.";
    std::array<DialCaptions::Want, kDialSlots> want{};
    want[0] = {true, CaptionKey::Text(text, kPhaseNeedleColour), bm.TextBounds(2, 1, text)};
    want[1] = {true, CaptionKey::Text(number, kPhaseLabelColour), bm.TextBounds(71, 1, number)};
    if (inputs.master) {
        want[2] = {true, CaptionKey::Text(kSync, kPhaseLabelColour), bm.TextBounds(29, 70, kSync)};
        want[3] = {true, CaptionKey::Art(lamp), {2, 72, 2 + lamp.Width(), 72 + lamp.Height()}};
        want[4] = {true, CaptionKey::Art(lamp), {72, 72, 72 + lamp.Width(), 72 + lamp.Height()}};
    }
    const bool full = log.Restore(bm, dial);
    DialCaptions& captions = captions_[target];
    std::array<bool, kDialSlots> redraw{};
    captions.Plan(full, want, touched, count, redraw);
    for (int32_t i = 0; i < kDialSlots; ++i) {
        if (redraw[i] && !full) bm.CopyRect(captions.RestoreRect(i), dial);
    }

    bm.SetPenColour(kPhaseNeedleColour);
    bm.SetBrushStyle(BrushStyle::Clear);
    bm.MoveTo(cx, cy);
    bm.LineTo(x1, y1);
    bm.MoveTo(cx, cy);
    bm.LineTo(x2, y2);
    log.AddLine(cx, cy, x1, y1);
    log.AddLine(cx, cy, x2, y2);

    bm.SetBrushColour(kBlack);
    bm.SetBrushStyle(BrushStyle::Solid);
    bm.SetFontColour(kPhaseNeedleColour);
    if (redraw[0]) bm.TextOut(2, 1, text);
    bm.SetFontColour(kPhaseLabelColour);
    if (redraw[1]) bm.TextOut(71, 1, number);
    if (inputs.master) {
        if (redraw[2]) bm.TextOut(29, 70, kSync);
        if (redraw[3]) bm.Draw(2, 72, lamp);
        if (redraw[4]) bm.Draw(72, 72, lamp);
    }
    for (int32_t i = 0; i < kDialSlots; ++i) captions.Record(i, want[i]);
    bm.Touch();
}

}  // namespace echolad
