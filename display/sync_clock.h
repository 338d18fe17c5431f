// SPDX-License-Identifier: GPL-3.0-or-later
// The sync clock: the sound card's sample clock (AsioTickCounter, red hand)
// against the 1 ms timer (TimerTickCounter, green hand) on one 360-degree
// dial, their difference as a yellow hand on the sub-dial, composed over the
// empty dial artwork (ImageKvarel) in ClockBitmap, 201 x 201.
//
// ClockBitmap is the bitmap ImageClockFace shows: the composition happens
// within one call on this thread, so the shell never sees a half-drawn dial,
// and a log of what was drawn lets the next composition restore the artwork
// only there; the two readouts are drawn again only when a hand touched them
// or their text changed (display/caption_cache.h).
//
// Threads: the GUI thread. The artwork is given to the constructor and must
// outlive this object (nullptr: black of the right size). Allocates only in the constructor.
#pragma once

#include <cstdint>

#include "display/caption_cache.h"
#include "display/overlay_log.h"
#include "platform/bitmap.h"

namespace echolad {

inline constexpr int32_t kClockSize = 201;
inline constexpr Colour32 kClockTextColour = Rgb(0, 178, 90);
inline constexpr Colour32 kClockRed = Rgb(255, 0, 0);
inline constexpr Colour32 kClockGreen = Rgb(10, 180, 70);
inline constexpr Colour32 kClockYellow = Rgb(255, 255, 0);

class SyncClock {
  public:
    explicit SyncClock(const Bitmap* imageKvarel);
    SyncClock(const SyncClock&) = delete;
    SyncClock& operator=(const SyncClock&) = delete;

    // AsioTickCounter to 0 and TimerTickCounter to half a turn, so the hands
    // restart half a turn apart. GUI thread.
    static void ResetSyncCounters() noexcept;

    // Reads the two counters and SampleRate: what the dial is to show from
    // now on, once Compose has run (a later reset or tick is not shown until
    // the next reading).
    void TakeReading() noexcept;
    // Composes the dial from the last reading: the pixels that drawing it at
    // TakeReading would have given (the artwork as it is now). Nothing when
    // no reading came since the last composition.
    void Compose() noexcept;
    // TakeReading(), then Compose().
    void DrawSyncClock() noexcept {
        TakeReading();
        Compose();
    }

    BitmapView ImageClockFace() const noexcept { return face_.View(); }

  private:
    // One hand on ClockBitmap: a ring of tip radius a around the point at
    // half its length b (hundredths of a pixel), at angle degrees clockwise
    // from the top, about the centre offset by (x, y) hundredths of a pixel
    // (y upward): its centre, the point at half its length and its tip.
    struct Hand {
        int32_t a = 0, cx = 0, cy = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        Colour32 colour = kBlack;
        friend bool operator==(const Hand&, const Hand&) = default;
    };
    // The dial is a function of these; the same inputs as the last
    // composition give the same pixels, which the bitmap still holds.
    struct ClockInputs {
        Hand red, green, yellow;
        char rate[16] = {};
        uint64_t artRevision = 0;
        bool composed = false;
        friend bool operator==(const ClockInputs&, const ClockInputs&) = default;
    };
    Hand PlaceHand(int32_t a, int32_t b, double angle, int32_t x, int32_t y,
                   Colour32 colour) const noexcept;
    // The boxes of the pixels a hand draws (its rings and lines), into out
    // (room for 4); returns how many.
    static int32_t HandBoxes(const Hand& hand, Rect* out) noexcept;
    void DrawClockHand(const Hand& hand) noexcept;

    // The log holds the three hands' rings and lines (at most 12 entries).
    static constexpr int32_t kLogBoxes = 12;
    using ClockCaptions = CaptionCache<2>;  // the rate and the output readouts
    // The last reading, in counter ticks.
    struct Reading {
        double asio = 0.0, timer = 0.0;
        int32_t sampleRate = 0;
    };
    Reading reading_{};
    bool pending_ = false;  // a reading not yet composed
    Bitmap blank_;
    const Bitmap* imageKvarel_;
    Bitmap face_;
    OverlayLog log_;
    ClockCaptions captions_{};
    ClockInputs inputs_{};
};

}  // namespace echolad
