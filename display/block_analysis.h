// SPDX-License-Identifier: GPL-3.0-or-later
// Block analysis: what the main window does with each captured block (frame
// assembly, transforms and the fixed order of the views), and the views it
// drives: the spectrogram, the amplitude graph, the scope, the eight phase
// dials, the level meters and the sync clock, each a class that owns its
// bitmaps (see its header for how it draws).
//
// These are operations of the main window kept apart from the widget layer:
// TSpectrumForm owns one BlockAnalysis and forwards its events to it:
//   WM_BLOCK_READY           -> SetPaused(sbPause.down), then
//                               OnBlockReady(msg.wParam, msg.lParam, msg.sequence)
//   FormShow                 -> PrepareFirstShow() (HalfToggle, accumulators),
//                               then StartTimerTicks (display/timer_counter.h)
//   sbDrawPhase click        -> HidePhaseViews()
//   sbRealTime and sbReset clicks, capture start and stop
//                            -> ResetSyncCounters()
// and shows the display controls' pictures:
//   ImageSpectrum()  in ImageSpectrum      (1024 x 512)
//   ImageSpAmp()     in ImageSpAmp         (512 x 142)
//   PaintBox(i)      in PaintBox1..8       (83 x 83), i = 0..7
//   ImageClockFace() in ImageClockFace     (201 x 201)
//   LedDisplay(i).Buffer() in LedDisplay1..8 (271 x 4)
// Each picture is a BitmapView whose revision changes whenever its pixels may
// have changed; the shell presents on a clock of its own and repaints a widget
// only when the revision differs from the one it last showed. A view's
// pixels stay valid and unchanged until its revision changes: presenting a
// view takes its picture as it is (the spectrogram's window on its store, the
// front bitmap of the scope's and the amplitude graph's pairs) without
// copying pixels, and the next frame draws elsewhere. The dials and the clock
// are composed straight in the bitmaps their controls show, within one call.
// The views whose picture depends only on the state of the last analysed
// block (the phase dials, the amplitude graph, the sync clock) and the level
// meters are not drawn per block: each block leaves its readings, and
// ComposeStateViews, called before the pictures are presented, composes them
// once from the last ones. The pictures are those a drawing at every block
// would show at that moment, byte for byte. The meters are the exception
// by design: at each composition each bar and its caption show the largest
// frame peak since the previous composition (when it runs once per frame,
// the peak of that frame), so a peak between two presents is never hidden;
// with no frame completed since, they keep their reading.
// What the analysis decides about the display controls it does not draw,
// whether the phase views (PaintBox1..8) and ImageSpAmp are shown and the
// level readouts (LabelA1..8), it reports through PhaseViewShown,
// AmplitudeShown and LevelText; the window copies them onto its controls.
// A frame of every view costs a few tens of microseconds (bench/views_bench).
//
// The artwork pictures (Image10: empty phase dial, ImagePH1a: lamp,
// ImageKvarel: empty clock dial) belong to the shell; they are given to the
// constructor and must outlive this object. A missing picture (nullptr) is
// drawn as black of the right size.
//
// Threads: everything here runs on the GUI thread. The analysis reads BlockBuffers of the
// capture store after the hand-over check described in capture/store.h. No
// call allocates after the constructor: the texts of the dials, the clock
// and the meter captions fit the captions' inline storage.
#pragma once

#include <array>
#include <cstdint>

#include "display/amplitude_graph.h"
#include "display/frame.h"
#include "display/level_meters.h"
#include "display/phase_dials.h"
#include "display/scope_view.h"
#include "display/spectrogram_view.h"
#include "display/sync_clock.h"
#include "platform/bitmap.h"

namespace echolad {

struct ViewArtwork {
    const Bitmap* Image10 = nullptr;      // 83 x 83, empty phase dial
    const Bitmap* ImagePH1a = nullptr;    // 9 x 9, lit lamp
    const Bitmap* ImageKvarel = nullptr;  // 201 x 201, empty clock dial
};

class BlockAnalysis {
  public:
    // Allocates every bitmap (all black) and configures the eight meters.
    explicit BlockAnalysis(const ViewArtwork& artwork);
    BlockAnalysis(const BlockAnalysis&) = delete;
    BlockAnalysis& operator=(const BlockAnalysis&) = delete;

    // The window's first showing: HalfToggle becomes true and pairs 0..1024
    // of all eight channels of SpectrumAccumulators become (0, 0).
    void PrepareFirstShow() noexcept;

    // Handler of WM_BLOCK_READY: nothing while ClosingFlag is set; the sync
    // clock when RealTime is on; then AnalyseBlock(1024, low byte of lParam).
    // sequence is the intake's pass number carried by the message. Every
    // message gives its block back to the intake, analysed or not.
    void OnBlockReady(uintptr_t wParam, intptr_t lParam, uint32_t sequence) noexcept;

    // The down state of sbPause: while it is set, blocks are given back
    // without being analysed.
    void SetPaused(bool paused) noexcept { paused_ = paused; }
    // Hides the eight phase views; the next frame with DrawPhase on shows
    // them again.
    void HidePhaseViews() noexcept { phaseViewShown_.fill(false); }
    // The sync clock's counter reset (sbRealTime and sbReset clicks, capture
    // start and stop).
    void ResetSyncCounters() noexcept { SyncClock::ResetSyncCounters(); }

    // Brings the phase dials, the amplitude graph, the sync clock and the
    // level meters up to date for a present (see above); cheap when nothing
    // came since the last call.
    void ComposeStateViews() noexcept;

    // What the display controls show (the state views as last composed).
    BitmapView ImageSpectrum() const noexcept;
    BitmapView ImageSpAmp() const noexcept { return amplitude_.Presented(); }
    BitmapView PaintBox(int32_t i) const noexcept { return dials_.PaintBox(i); }
    BitmapView ImageClockFace() const noexcept { return clock_.ImageClockFace(); }
    TG32_ProgressBar& LedDisplay(int32_t i) noexcept { return meters_.LedDisplay(i); }
    // Whether phase view i (0..7, PaintBox1..8) and ImageSpAmp are shown, and
    // the level readout of channel i + 1 (LabelA1..8; "" before the first
    // frame has set the meters).
    bool PhaseViewShown(int32_t i) const noexcept { return phaseViewShown_[i]; }
    bool AmplitudeShown() const noexcept { return amplitudeShown_; }
    const char* LevelText(int32_t i) const noexcept { return meters_.Caption(i); }

    // The views, for what they hold beyond their pictures.
    const SpectrogramView& Spectrogram() const noexcept { return spectrogram_; }
    const ScopeView& Scope() const noexcept { return scope_; }
    const PhaseDials& Dials() const noexcept { return dials_; }

    // State of the analysis.
    // true: the next analysed block completes a frame.
    bool HalfToggle() const noexcept { return halfToggle_; }
    // The peaks of channels 1..8 gathered in the frame being assembled.
    const std::array<float, 9>& PeakLevels() const noexcept { return peakLevels_; }
    // Blocks skipped because the intake had refilled them before they were read.
    uint64_t StaleBlocks() const noexcept { return staleBlocks_; }

  private:
    // Takes 512 samples of every channel from block b (after checking its
    // stamp in BlockPass against sequence; a refilled block is skipped and
    // counted), windows them into one half of the frame and, on every second
    // block, transforms and draws. Returns at once while paused.
    void AnalyseBlock(int32_t n, int32_t b, uint32_t sequence) noexcept;

    // The stages, in the order AnalyseBlock calls them.
    void PresentViews() noexcept;
    void DrawSpectrumGrid() noexcept;
    void DrawScopeGrid() noexcept { scope_.DrawScopeGrid(); }
    void UpdateLevelMeters() noexcept;
    void DrawSpectrumColumn() noexcept;
    void DrawScopeTrace() noexcept { scope_.DrawScopeTrace(); }
    void UpdatePhaseViews(int32_t n) noexcept;

    SpectrogramView spectrogram_;
    AmplitudeGraph amplitude_;
    ScopeView scope_;
    PhaseDials dials_;
    LevelMeters meters_;
    SyncClock clock_;

    bool paused_ = false;
    std::array<bool, kChannelCount> phaseViewShown_{};
    bool amplitudeShown_ = false;
    bool presentedSpectrum_ = true;  // ImageSpectrum shows the spectrogram (else the scope)
    uint64_t imageSpectrumRevision_ = 1;
    bool halfToggle_ = true;
    std::array<float, 9> peakLevels_{};
    // The largest frame peak of each channel since the meters were last set,
    // and whether a frame completed since.
    std::array<float, 9> heldPeaks_{};
    bool peaksHeld_ = false;
    // M(k) of the frame being drawn, and of the one the amplitude graph is to
    // show: each frame's line is kept until the next but one present.
    std::array<std::array<double, kShownBins>, 2> magnitudes_{};
    int32_t lineBuffer_ = 0;  // the one the next frame writes
    // What the amplitude graph's bitmaps hold, as the calls a drawing at every
    // block makes: the back one (drawn since the last present) and the front
    // one (what ImageSpAmp shows); ComposeStateViews replays the front one.
    struct GraphRecipe {
        bool grid = false;
        int32_t gridRate = 0;
        bool line = false;
        int32_t lineBuffer = 0;
        uint64_t id = 0;  // 0: nothing drawn (black)
    };
    GraphRecipe backGraph_{}, frontGraph_{};
    uint64_t graphRecipes_ = 0;   // recipes frozen so far
    uint64_t composedGraph_ = 0;  // the id of the recipe the graph shows
    uint64_t staleBlocks_ = 0;
};

}  // namespace echolad
