// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/sync_clock.h"

#include <array>
#include <cmath>
#include <cstring>

#include "capture/store.h"
#include "display/fixed_text.h"
#include "display/timer_counter.h"
#include "platform/monotonic_clock.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

SyncClock::SyncClock(const Bitmap* imageKvarel)
    : blank_(kClockSize, kClockSize, kBlack),
      imageKvarel_(imageKvarel != nullptr ? imageKvarel : &blank_),
      face_(kClockSize, kClockSize) {
    Font::Get(FontFace::SmallFonts7);  // loaded now, not in the first frame
    face_.ShareWithDisplay();          // composed only before a present: put from its own pixels
}

void SyncClock::ResetSyncCounters() noexcept {
    // A plain store: it replaces whatever a concurrent read-modify-write of
    // the intake computed (the intake's retries on the new value). Relaxed:
    // the counter publishes no other data. The timer counter's stretch starts
    // again from here (display/timer_counter.h).
    AsioTickCounter.store(0, std::memory_order_relaxed);
    SetTimerTickCounter(AsioTickModulus / 2, MonotonicNanos());
}

SyncClock::Hand SyncClock::PlaceHand(int32_t a, int32_t b, double angle, int32_t x, int32_t y,
                                     Colour32 colour) const noexcept {
    const int32_t w = face_.Width(), h = face_.Height();
    const double g = (1.0 / w) * w * 100.0;
    Hand hand;
    hand.a = a;
    hand.colour = colour;
    hand.cx = static_cast<int32_t>(std::nearbyint(x / g)) + w / 2;
    hand.cy = h / 2 - static_cast<int32_t>(std::nearbyint(y / g));
    const double r = (90.0 - angle) * kPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    hand.x1 = hand.cx + static_cast<int32_t>(std::nearbyint(b * c / g));
    hand.y1 = hand.cy - static_cast<int32_t>(std::nearbyint(b * s / g));
    hand.x2 = hand.cx + static_cast<int32_t>(std::nearbyint(2.0 * b * c / g));
    hand.y2 = hand.cy - static_cast<int32_t>(std::nearbyint(2.0 * b * s / g));
    return hand;
}

int32_t SyncClock::HandBoxes(const Hand& hand, Rect* out) noexcept {
    int32_t n = 0;
    out[n++] = {hand.x1 - hand.a, hand.y1 - hand.a, hand.x1 + hand.a, hand.y1 + hand.a};
    if (hand.a > 0) out[n++] = {hand.x1 - 2, hand.y1 - 2, hand.x1 + 2, hand.y1 + 2};
    out[n++] = LineBox(hand.cx, hand.cy, hand.x1, hand.y1);
    out[n++] = LineBox(hand.cx, hand.cy, hand.x2, hand.y2);
    return n;
}

void SyncClock::DrawClockHand(const Hand& hand) noexcept {
    Bitmap& bm = face_;
    bm.SetPenColour(hand.colour);
    const int32_t a = hand.a, x1 = hand.x1, y1 = hand.y1;
    bm.EllipseOutline({x1 - a, y1 - a, x1 + a, y1 + a});
    log_.AddRect({x1 - a, y1 - a, x1 + a, y1 + a});
    if (a > 0) {
        bm.EllipseOutline({x1 - 2, y1 - 2, x1 + 2, y1 + 2});
        log_.AddRect({x1 - 2, y1 - 2, x1 + 2, y1 + 2});
    }
    bm.MoveTo(hand.cx, hand.cy);
    bm.LineTo(x1, y1);
    bm.MoveTo(hand.cx, hand.cy);
    bm.LineTo(hand.x2, hand.y2);
    log_.AddLine(hand.cx, hand.cy, x1, y1);
    log_.AddLine(hand.cx, hand.cy, hand.x2, hand.y2);
}

void SyncClock::TakeReading() noexcept {
    // Relaxed: a lone counter, read for display only; a reading one block
    // old moves the hand by that much. The timer counter is computed for now
    // from the monotonic clock (display/timer_counter.h).
    reading_.asio = AsioTickCounter.load(std::memory_order_relaxed);
    reading_.timer = ReadTimerTickCounter(MonotonicNanos());
    reading_.sampleRate = SampleRate;
    pending_ = true;
}

void SyncClock::Compose() noexcept {
    if (!pending_) return;
    pending_ = false;
    // ClockBitmap is composed straight in ImageClockFace's bitmap (see the
    // header): the artwork is restored where the last dial drew over it, and
    // the readouts are drawn again only where a hand touched them or their
    // text changed (display/caption_cache.h).
    const double asio = reading_.asio;
    const double timer = reading_.timer;
    const double a = asio / AsioTickModulus * 360.0;
    const double t = timer / TimerTickModulus * 360.0;
    const Hand red = PlaceHand(4, 5000, a, 0, 0, kClockRed);
    const Hand green = PlaceHand(4, 5000, t, 0, 0, kClockGreen);
    const Hand yellow = PlaceHand(0, 1200, a - t, 0, -4200, kClockYellow);

    char rate[16] = {};
    FormatInt(reading_.sampleRate, rate);
    ClockInputs inputs{red, green, yellow, {}, imageKvarel_->Revision(), true};
    std::memcpy(inputs.rate, rate, sizeof inputs.rate);
    if (inputs == inputs_) return;
    inputs_ = inputs;

    Rect touched[kLogBoxes + 12];
    int32_t count = log_.Boxes(touched, kLogBoxes);
    count += HandBoxes(red, touched + count);
    count += HandBoxes(green, touched + count);
    count += HandBoxes(yellow, touched + count);

    Bitmap& bm = face_;
    bm.SetFont(&Font::Get(FontFace::SmallFonts7));
    // The output readout: nothing gives it a value yet, so it reads 0.
    static constexpr const char* kOutput = "0";
    std::array<ClockCaptions::Want, 2> want{};
    want[0] = {true, CaptionKey::Text(rate, kClockTextColour), bm.TextBounds(49, 95, rate)};
    want[1] = {true, CaptionKey::Text(kOutput, kClockTextColour), bm.TextBounds(126, 95, kOutput)};
    const bool full = log_.Restore(bm, *imageKvarel_);
    std::array<bool, 2> redraw{};
    captions_.Plan(full, want, touched, count, redraw);
    for (int32_t i = 0; i < 2; ++i) {
        if (redraw[i] && !full) bm.CopyRect(captions_.RestoreRect(i), *imageKvarel_);
    }

    bm.SetFontColour(kClockTextColour);
    bm.SetBrushStyle(BrushStyle::Clear);
    DrawClockHand(red);
    DrawClockHand(green);
    if (redraw[0]) bm.TextOut(49, 95, rate);
    if (redraw[1]) bm.TextOut(126, 95, kOutput);
    DrawClockHand(yellow);
    for (int32_t i = 0; i < 2; ++i) captions_.Record(i, want[i]);
    bm.Touch();
}

}  // namespace echolad
