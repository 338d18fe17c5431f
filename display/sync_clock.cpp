#include "display/sync_clock.h"

#include <cmath>

#include "capture/store.h"
#include "display/fixed_text.h"
#include "display/timer_counter.h"
#include "platform/monotonic_clock.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

uint8_t TimerStep(int32_t sampleRate) noexcept {
    if (sampleRate >= 8000 && sampleRate <= 96000) return static_cast<uint8_t>(sampleRate / 500);
    return 32;
}

void SyncTimerTick(uint32_t, uint32_t, uintptr_t, uintptr_t, uintptr_t) {
    // Relaxed: SampleRate is a lone value (see shared_state/view_state.h).
    const int32_t step = TimerStep(SampleRate.load(std::memory_order_relaxed));
    // One compare-and-swap: a concurrent ResetSyncCounters is never undone.
    AdvanceTickCounter(TimerTickCounter, step, TimerTickModulus);
}

SyncClock::SyncClock(const Bitmap* imageKvarel)
    : blank_(kClockSize, kClockSize, kBlack),
      imageKvarel_(imageKvarel != nullptr ? imageKvarel : &blank_),
      face_(kClockSize, kClockSize) {
    Font::Get(FontFace::SmallFonts7);  // loaded now, not in the first frame
}

void SyncClock::ResetSyncCounters() noexcept {
    // Plain stores: each replaces whatever a concurrent read-modify-write of
    // the intake (or of SyncTimerTick, where a tick thread runs it) computed
    // (theirs retry on the new value). Relaxed: the counters publish no other
    // data. The timer counter's stretch starts again from here
    // (display/timer_counter.h).
    AsioTickCounter.store(0, std::memory_order_relaxed);
    SetTimerTickCounter(AsioTickModulus / 2, MonotonicNanos());
}

void SyncClock::DrawClockHand(int32_t a, int32_t b, double angle, int32_t x, int32_t y,
                              Colour32 colour) noexcept {
    Bitmap& bm = face_;
    bm.SetFont(&Font::Get(FontFace::SmallFonts7));
    bm.SetFontColour(kClockTextColour);
    bm.SetPenColour(colour);
    bm.SetBrushStyle(BrushStyle::Clear);
    const int32_t w = bm.Width(), h = bm.Height();
    const double g = (1.0 / w) * w * 100.0;
    const int32_t cx = static_cast<int32_t>(std::nearbyint(x / g)) + w / 2;
    const int32_t cy = h / 2 - static_cast<int32_t>(std::nearbyint(y / g));
    const double r = (90.0 - angle) * kPi / 180.0;
    const double c = std::cos(r), s = std::sin(r);
    const int32_t x1 = cx + static_cast<int32_t>(std::nearbyint(b * c / g));
    const int32_t y1 = cy - static_cast<int32_t>(std::nearbyint(b * s / g));
    const int32_t x2 = cx + static_cast<int32_t>(std::nearbyint(2.0 * b * c / g));
    const int32_t y2 = cy - static_cast<int32_t>(std::nearbyint(2.0 * b * s / g));
    bm.EllipseOutline({x1 - a, y1 - a, x1 + a, y1 + a});
    log_.AddRect({x1 - a, y1 - a, x1 + a, y1 + a});
    if (a > 0) {
        bm.EllipseOutline({x1 - 2, y1 - 2, x1 + 2, y1 + 2});
        log_.AddRect({x1 - 2, y1 - 2, x1 + 2, y1 + 2});
    }
    bm.MoveTo(cx, cy);
    bm.LineTo(x1, y1);
    bm.MoveTo(cx, cy);
    bm.LineTo(x2, y2);
    log_.AddLine(cx, cy, x1, y1);
    log_.AddLine(cx, cy, x2, y2);
}

void SyncClock::DrawSyncClock() noexcept {
    // ClockBitmap is composed straight in ImageClockFace's bitmap (see the
    // header): the artwork is restored where the last dial drew over it.
    log_.Restore(face_, *imageKvarel_);
    // Relaxed: a lone counter, read for display only; a reading one block
    // old moves the hand by that much. The timer counter is computed for now
    // from the monotonic clock (display/timer_counter.h).
    const double asio = AsioTickCounter.load(std::memory_order_relaxed);
    const double timer = ReadTimerTickCounter(MonotonicNanos());
    const double a = asio / AsioTickModulus * 360.0;
    DrawClockHand(4, 5000, a, 0, 0, kClockRed);
    const double t = timer / TimerTickModulus * 360.0;
    DrawClockHand(4, 5000, t, 0, 0, kClockGreen);
    char text[16];
    FormatInt(SampleRate.load(std::memory_order_relaxed), text);
    log_.AddRect(face_.TextOut(49, 95, text));
    // The output readout: nothing gives it a value yet, so it reads 0.
    log_.AddRect(face_.TextOut(126, 95, "0"));
    DrawClockHand(0, 1200, a - t, 0, -4200, kClockYellow);
}

}  // namespace echolad
