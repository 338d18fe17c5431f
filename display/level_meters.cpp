// SPDX-License-Identifier: GPL-3.0-or-later
#include "display/level_meters.h"

#include <cmath>

#include "display/fixed_text.h"

namespace echolad {

LevelMeters::LevelMeters() {
    for (auto& led : leds_) {
        led.ConfigureAsLevelMeter();
        led.PaintBuffer();
    }
}

void LevelMeters::UpdateLevelMeters(std::array<float, 9>& peaks) noexcept {
    for (int32_t c = 1; c <= kChannelCount; ++c) {
        const float peak = peaks[c];
        int32_t position = 0;
        if (peak > 0.0f) position = static_cast<int32_t>(std::trunc(20.0 * std::log10(peak)));
        leds_[c - 1].SetPosition(position);
    }
    for (int32_t c = 1; c <= kChannelCount; ++c) {
        const float peak = peaks[c];
        // 90.31 is an 80-bit extended constant.
        const long double level =
            peak > 0.0f ? 20.0L * std::log10(static_cast<long double>(peak)) : 0.0L;
        char* text = captions_[c - 1].data();
        text[0] = '-';
        FormatOneDecimal(90.31L - level, text + 1);
    }
    for (int32_t c = 1; c <= kChannelCount; ++c) peaks[c] = 0.0f;
}

}  // namespace echolad
