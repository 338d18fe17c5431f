// SPDX-License-Identifier: GPL-3.0-or-later
// The eight peak level meters: an LED bar per channel (LedDisplay1..8, range
// 0 to 90) and the caption beside it (LabelA1..8), the peak in dB below full
// scale with 90.31 taken as full scale.
//
// GUI thread. Allocates only in the constructor: the captions fit their
// inline storage.
#pragma once

#include <array>
#include <cstdint>

#include "controls/g32_progress_bar.h"
#include "shared_state/channel_count.h"

namespace echolad {

class LevelMeters {
  public:
    LevelMeters();  // every bar configured as a level meter, at 0

    // From the peaks of channels 1..8 (index 0 unused, 16-bit units): each bar
    // to trunc(20 x log10(peak)) (0 for a peak of 0), then each caption to
    // "-" and 90.31 - that level with one decimal; then the peaks to 0.0.
    void UpdateLevelMeters(std::array<float, 9>& peaks) noexcept;

    TG32_ProgressBar& LedDisplay(int32_t i) noexcept { return leds_[i]; }
    const TG32_ProgressBar& LedDisplay(int32_t i) const noexcept { return leds_[i]; }
    // The caption of channel i + 1 (i = 0..7) as last set; "" before the first
    // update.
    const char* Caption(int32_t i) const noexcept { return captions_[i].data(); }

  private:
    std::array<TG32_ProgressBar, kChannelCount> leds_;
    std::array<std::array<char, 49>, kChannelCount> captions_{};  // "-" and a FormatOneDecimal text
};

}  // namespace echolad
