// SPDX-License-Identifier: GPL-3.0-or-later
// A reproducible run of the analysis over a known eight-channel signal, for
// the reference-picture test and the tool that regenerates its pictures.
#pragma once

#include <string>
#include <vector>

#include "display/block_analysis.h"
#include "platform/bitmap.h"

namespace echolad::testing {

// Simple stand-ins for the shell's artwork: an empty phase dial, a lamp and a
// clock dial with the boxes and sub-dial where the views expect them.
struct StandInArtwork {
    Bitmap image10{kPhaseSize, kPhaseSize};
    Bitmap lamp{9, 9};
    Bitmap kvarel{kClockSize, kClockSize};
    StandInArtwork();
    ViewArtwork Artwork() const { return {&image10, &lamp, &kvarel}; }
};

// Sample t of channel c (0..7) of the test signal at 48000 Hz, near -1..1:
// 3 kHz on 1, the same delayed a quarter period on 2, 1 kHz on 3, noise on 4,
// a 500 Hz square on 5, silence on 6, 7.5 kHz near full scale on 7, a sweep
// on 8.
float SceneSample(int32_t c, int64_t t);

// Feeds one block of the test signal (samples t0 .. t0 + 511) the way the
// intake does: fills block b, stamps it and handles WM_BLOCK_READY.
class BlockFeeder {
  public:
    void Feed(BlockAnalysis& analysis);
    int64_t t = 0;
    uint32_t pass = 0;
};

struct NamedPicture {
    std::string name;  // file name without ".png"
    Bitmap picture;
};

// Runs the scenes from a reset store and view state and returns every picture
// the display controls show at their end.
std::vector<NamedPicture> RenderGoldenScenes();

// Copies a view into a new bitmap.
Bitmap Snapshot(const BitmapView& view);

}  // namespace echolad::testing
