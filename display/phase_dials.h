// SPDX-License-Identifier: GPL-3.0-or-later
// The eight phase dials (PaintBox1..8, 83 x 83): each channel compared with
// the reference channel MasterPhase at the strongest bin the two have in
// common, shown as a needle and a reading in degrees (0 up, +90 right).
//
// Each dial is composed straight in the bitmap its control shows, over the
// empty dial artwork (Image10), with the lit lamps (ImagePH1a) on the
// reference channel's dial: the same pixels that a composition in one shared
// PhaseBitmap and a copy would give. The composition and the copy happen
// within one call on this thread, so the shell never sees a half-drawn dial;
// a log of what was drawn lets the next composition restore the artwork only
// there, the captions and lamps are drawn again only when a needle touched
// them or they changed (display/caption_cache.h), and a dial whose inputs did
// not change is left as it is.
//
// GUI thread. The artwork is given to the constructor and must outlive this
// object (nullptr: black of the right size). Allocates only in the
// constructor: the readings fit their inline storage.
#pragma once

#include <array>
#include <cstdint>

#include "display/caption_cache.h"
#include "display/frame.h"
#include "display/overlay_log.h"
#include "platform/bitmap.h"

namespace echolad {

inline constexpr int32_t kPhaseSize = 83;
inline constexpr Colour32 kPhaseNeedleColour = Rgb(255, 205, 68);
inline constexpr Colour32 kPhaseLabelColour = Rgb(0, 200, 160);

class PhaseDials {
  public:
    PhaseDials(const Bitmap* image10, const Bitmap* imagePH1a);
    PhaseDials(const PhaseDials&) = delete;
    PhaseDials& operator=(const PhaseDials&) = delete;

    // Shows the dials for kChannelCount channels and takes every channel's
    // reading from the transformed frames of SpectrumAccumulators (bins 2 ..
    // n / 2 - 3 searched), against the reference channel MasterPhase (held
    // to 1 .. 8); the dials show it once Compose has run.
    void TakeReadings(int32_t n) noexcept;
    // Composes every shown dial from the last readings: the pixels that
    // drawing them at TakeReadings would have given (the artwork as it is
    // now). Nothing when no reading came since the last composition.
    void Compose() noexcept;
    // TakeReadings(n), then Compose().
    void UpdatePhaseViews(int32_t n) noexcept {
        TakeReadings(n);
        Compose();
    }

    // Whether dial i (0..7) is shown: what PaintBox i's visibility is to be.
    bool Shown(int32_t i) const noexcept { return shown_[i]; }
    BitmapView PaintBox(int32_t i) const noexcept { return boxes_[i].View(); }
    // The reading last written on dial i, e.g. "90.0" or "180".
    const char* PhaseText(int32_t i) const noexcept { return texts_[i].data(); }

  private:
    // Composes the dial of channel ch (1..8) for PaintBox(target); nothing
    // when that dial is not shown. a in radians, counter-clockwise from the
    // right; master: the reference channel's number.
    void DrawPhaseDial(int32_t ch, int32_t target, double a, int32_t master) noexcept;

    Bitmap blankDial_, blankLamp_;
    const Bitmap* image10_;
    const Bitmap* imagePH1a_;
    std::array<Bitmap, kChannelCount> boxes_;
    // What each dial drew over the artwork: the needles in the log, the
    // reading, the channel number, "синхр." and the two lamps as captions.
    static constexpr int32_t kDialSlots = 5;
    using DialCaptions = CaptionCache<kDialSlots>;
    std::array<OverlayLog, kChannelCount> logs_;
    std::array<DialCaptions, kChannelCount> captions_{};
    // What each dial was last composed from (a repeat leaves it as it is).
    struct DialInputs {
        int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1, channel = 0;
        bool master = false;
        const Bitmap* dial = nullptr;
        uint64_t dialRevision = 0;
        const Bitmap* lamp = nullptr;
        uint64_t lampRevision = 0;
        char text[16] = {};
        friend bool operator==(const DialInputs&, const DialInputs&) = default;
    };
    std::array<DialInputs, kChannelCount> inputs_{};
    std::array<std::array<char, 16>, kChannelCount> texts_{};
    std::array<bool, kChannelCount> shown_{};
    // The last readings: each channel's dial angle (radians) and the
    // reference channel as MasterPhase named it then.
    std::array<float, kChannelCount> angles_{};
    int32_t readMaster_ = 0;  // MasterPhase at the reading
    bool pending_ = false;    // a reading not yet composed
};

}  // namespace echolad
