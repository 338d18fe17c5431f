// Block analysis and the live views of the main window: what the window does
// with each captured block (frame assembly, transforms, the fixed order of the
// views) and the drawing of the spectrogram, the amplitude graph, the scope,
// the eight phase dials, the level meters and the sync clock.
//
// These are operations of the main window kept apart from the widget layer:
// TSpectrumForm owns one BlockAnalysis and forwards its events to it:
//   WM_BLOCK_READY           -> OnBlockReady(msg.wParam, msg.lParam, msg.sequence)
//   FormShow                 -> PrepareFirstShow() (HalfToggle, accumulators),
//                               then TimeSetEvent(1, 0, SyncTimerTick, 0,
//                               TIME_PERIODIC) and sbRealTimeClick()
//   sbRealTime click         -> sbRealTimeClick()
//   sbReset click            -> sbResetClick()
//   capture start and stop   -> ResetSyncCounters()
// and shows the display controls' pictures:
//   ImageSpectrum()  in ImageSpectrum      (1024 x 512)
//   ImageSpAmp()     in ImageSpAmp         (512 x 142)
//   PaintBox(i)      in PaintBox1..8       (83 x 83), i = 0..7
//   ImageClockFace() in ImageClockFace     (201 x 201)
//   LedDisplay(i).Buffer() in LedDisplay1..8 (271 x 4)
// Each picture is a BitmapView whose revision changes whenever its pixels may
// have changed; the shell repaints a widget only when the revision differs
// from the one it last showed, after every message it dispatched. A view's
// pixels stay valid and unchanged until its revision changes (the pictures
// are double-buffered: the views draw into the other buffer). The visibility
// of the controls (PaintBox, ImageSpAmp, PanelKvarel) and the LabelA captions
// are written into the FormModel.
//
// How the copies of the original design are kept cheap (same pixels):
//   - presenting a view swaps a pair of bitmaps instead of copying one;
//   - SpectrumBitmap's one-pixel scroll moves a window on a wide store;
//   - the grids of the amplitude graph and the scope are restored only under
//     the last polyline, and only where the new one does not cover it;
//   - the dials and the clock are composed straight in the control's bitmap
//     (PhaseBitmap and ClockBitmap need no copy), restoring the artwork
//     only under what the last composition drew.
// A frame of every view costs a few tens of microseconds (bench/views_bench).
//
// The artwork pictures (Image10: empty phase dial, ImagePH1a: lamp,
// ImageKvarel: empty clock dial) belong to the shell; they are given to the
// constructor and must outlive this object. A missing picture (nullptr) is
// drawn as black of the right size.
//
// Threads: everything here runs on the GUI thread, except SyncTimerTick (the
// tick thread). The analysis reads BlockBuffers of the capture store after the
// hand-over check described in capture/store.h. No call allocates after the
// constructor: the texts of the dials, the clock and the meter captions fit
// the captions' inline storage.
#pragma once

#include <array>
#include <cstdint>

#include "app/form/form_model.h"
#include "controls/g32_progress_bar.h"
#include "display/grid_trace.h"
#include "display/overlay_log.h"
#include "dsp/interpolator.h"
#include "platform/bitmap.h"

namespace echolad {

inline constexpr int32_t kFrameSize = 1024;
inline constexpr int32_t kBlockSamples = 512;  // samples taken from every block
inline constexpr int32_t kShownBins = 512;
inline constexpr int32_t kScopeSampleCount = 2561;
inline constexpr int32_t kScopeResampledCount = 2049;

// Sizes of the off-screen bitmaps.
inline constexpr int32_t kSpectrumWidth = 1024, kSpectrumHeight = 512;
inline constexpr int32_t kAmplitudeWidth = 512, kAmplitudeHeight = 142;
inline constexpr int32_t kPhaseSize = 83;
inline constexpr int32_t kClockSize = 201;

// Colours of the views (red, green, blue).
inline constexpr Colour32 kAmplitudeGridColour = Rgb(4, 40, 60);
inline constexpr Colour32 kAmplitudeLineColour = Rgb(0, 200, 160);
inline constexpr Colour32 kScopeGridColour = Rgb(4, 44, 80);
inline constexpr Colour32 kScopeZeroColour = Rgb(164, 38, 38);
inline constexpr Colour32 kScopeTraceColour = Rgb(0, 200, 160);
inline constexpr Colour32 kPhaseNeedleColour = Rgb(255, 205, 68);
inline constexpr Colour32 kPhaseLabelColour = Rgb(0, 200, 160);
inline constexpr Colour32 kClockTextColour = Rgb(0, 178, 90);
inline constexpr Colour32 kClockRed = Rgb(255, 0, 0);
inline constexpr Colour32 kClockGreen = Rgb(10, 180, 70);
inline constexpr Colour32 kClockYellow = Rgb(255, 255, 0);

struct ViewArtwork {
    const Bitmap* Image10 = nullptr;      // 83 x 83, empty phase dial
    const Bitmap* ImagePH1a = nullptr;    // 9 x 9, lit lamp
    const Bitmap* ImageKvarel = nullptr;  // 201 x 201, empty clock dial
};

// The 1 ms tick of the sync clock: TimerTickCounter += TimerStep(SampleRate),
// set to 0 when it reaches TimerTickModulus. The update is one compare-and-
// swap, so a concurrent ResetSyncCounters is never undone. Tick thread; has
// the TimerCallback signature and ignores its arguments.
void SyncTimerTick(uint32_t id, uint32_t msg, uintptr_t user, uintptr_t dw1, uintptr_t dw2);
// trunc(rate / 500) kept to its low 8 bits for 8000..96000 Hz, else 32.
uint8_t TimerStep(int32_t sampleRate) noexcept;

class BlockAnalysis {
  public:
    // Allocates every bitmap (all black) and configures the eight meters.
    BlockAnalysis(FormModel& form, const ViewArtwork& artwork);
    BlockAnalysis(const BlockAnalysis&) = delete;
    BlockAnalysis& operator=(const BlockAnalysis&) = delete;

    // The window's first showing: HalfToggle := true and pairs 0..1024 of all
    // eight channels of SpectrumAccumulators := (0, 0).
    void PrepareFirstShow() noexcept;

    // Handler of WM_BLOCK_READY: nothing while ClosingFlag is set; the sync
    // clock when RealTime is on; then AnalyseBlock(1024, low byte of lParam).
    // sequence is the intake's pass number carried by the message.
    void OnBlockReady(uintptr_t wParam, intptr_t lParam, uint32_t sequence) noexcept;

    // Takes 512 samples of every channel from block b (after checking its
    // stamp in BlockPass against sequence; a refilled block is skipped and
    // counted), windows them into one half of the frame and, on every second
    // block, transforms and draws. Returns at once while sbPause is down.
    void AnalyseBlock(int32_t n, int32_t b, uint32_t sequence) noexcept;

    // The stages, in the order AnalyseBlock calls them (public for tests).
    void PresentViews() noexcept;
    void DrawSpectrumGrid() noexcept;
    void DrawScopeGrid() noexcept;
    void UpdateLevelMeters() noexcept;
    void DrawSpectrumColumn() noexcept;
    void DrawScopeTrace() noexcept;
    void UpdatePhaseViews(int32_t n) noexcept;
    // Composes the dial of channel ch (1..8) for PaintBox(target); nothing
    // when that control is hidden. a in radians. Each dial is composed
    // straight in its control's bitmap (the pixels a composition in one
    // shared PhaseBitmap and a copy would give).
    void DrawPhaseDial(int32_t ch, int32_t target, double a) noexcept;

    // Sync clock.
    void ResetSyncCounters() noexcept;
    void sbRealTimeClick() noexcept;  // reads form.sbRealTime.down
    void sbResetClick() noexcept { ResetSyncCounters(); }
    void DrawSyncClock() noexcept;
    void DrawClockHand(int32_t a, int32_t b, double angle, int32_t x, int32_t y,
                       Colour32 colour) noexcept;

    // What the display controls show.
    BitmapView ImageSpectrum() const noexcept;
    BitmapView ImageSpAmp() const noexcept;
    BitmapView PaintBox(int32_t i) const noexcept { return paintBox_[i].View(); }
    BitmapView ImageClockFace() const noexcept { return clockFace_.View(); }
    TG32_ProgressBar& LedDisplay(int32_t i) noexcept { return leds_[i]; }

    // The off-screen bitmaps as they are now (tests and reference pictures).
    BitmapView SpectrumBitmap() const noexcept;
    // (These two first carry out a pending grid stage, see grid_trace.h.)
    const Bitmap& ScopeBitmap() noexcept;
    const Bitmap& AmplitudeBitmap() noexcept;

    // State of the analysis.
    bool HalfToggle() const noexcept { return halfToggle_; }
    void SetHalfToggle(bool v) noexcept { halfToggle_ = v; }
    const std::array<float, 9>& PeakLevels() const noexcept { return peakLevels_; }
    std::array<float, 9>& PeakLevels() noexcept { return peakLevels_; }
    const std::array<float, kScopeSampleCount>& ScopeSamples() const noexcept {
        return scopeSamples_;
    }
    std::array<float, kScopeSampleCount>& ScopeSamples() noexcept { return scopeSamples_; }
    int32_t LastScopeRow() const noexcept { return lastScopeRow_; }
    // The angle text last written on dial i (0..7), e.g. "90.0" or "180".
    const char* PhaseText(int32_t i) const noexcept { return phaseTexts_[i].data(); }
    // Blocks skipped because the intake had refilled them before they were read.
    uint64_t StaleBlocks() const noexcept { return staleBlocks_; }
    static constexpr int32_t ChannelCount = 8;

    // The grid positions of the amplitude graph for a sample rate (tests).
    // Returns the number of vertical lines written into xs (at most 32).
    static int32_t FrequencyGridColumns(int32_t sampleRate, int32_t* xs) noexcept;

  private:
    void BuildAmplitudeTemplate(int32_t sampleRate) noexcept;

    FormModel& form_;
    ViewArtwork artwork_;
    Bitmap blankDial_, blankLamp_, blankClock_;

    // SpectrumBitmap is a 1024-column window on a store twice as wide: the
    // one-pixel scroll moves the window's start one column right, and the new
    // column is written at its right end. When the window reaches the store's
    // end, its columns are copied back to the store's start once (every 1024
    // frames), outside the columns ImageSpectrum shows.
    // Not a power of two wide: rows that far apart would share cache sets.
    static constexpr int32_t kStoreWidth = 2 * kSpectrumWidth + 8;
    Bitmap spectrumStore_;
    int32_t spectrumStart_ = 0;      // storage column of SpectrumBitmap's column 0
    int32_t presentedStart_ = 0;     // the same for the copy ImageSpectrum shows
    bool presentedSpectrum_ = true;  // ImageSpectrum shows the spectrogram (else the scope)
    uint64_t imageSpectrumRevision_ = 1;

    // ScopeBitmap and AmplitudeBitmap are each a pair: the back one is drawn,
    // the front one is what the display control shows. Presenting swaps them;
    // the back one is then brought to its grid by the grid stage.
    Bitmap scope_[2];
    GridTrace scopeTrace_[2];
    int32_t scopeBack_ = 0;
    Bitmap scopeTemplate_;
    GridPattern scopePattern_;
    Bitmap amplitude_[2];
    GridTrace amplitudeTrace_[2];
    int32_t amplitudeBufferRate_[2] = {-1, -1};  // the template each buffer was restored to
    int32_t amplitudeBack_ = 0;
    Bitmap amplitudeTemplate_;
    GridPattern amplitudePattern_;
    int32_t amplitudeTemplateRate_ = -1;
    uint64_t imageSpAmpRevision_ = 1;

    // The dials and the clock are composed straight in the bitmaps the
    // controls show (the composition and the copy happen within one call on
    // this thread, so the shell never sees a half-drawn picture); each log
    // lets the next composition restore the artwork only where it was drawn.
    std::array<Bitmap, 8> paintBox_;
    std::array<OverlayLog, 8> paintBoxLog_;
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
    std::array<DialInputs, 8> dialInputs_{};
    Bitmap clockFace_;
    OverlayLog clockLog_;
    std::array<TG32_ProgressBar, 8> leds_;

    bool halfToggle_ = true;
    std::array<float, 9> peakLevels_{};
    std::array<float, kScopeSampleCount> scopeSamples_{};
    std::array<float, kScopeResampledCount> scopeResampled_{};
    // The magnified scope's tap weights for the outputs the trace shows (256 .. 1279 of
    // 1536), made again only when the magnification changes; storage for the longest
    // input (1024 / (5 / 4) = 819 samples), allocated with the analysis.
    SincPlan scopePlan_{1024, kSpectrumWidth, 16};
    std::array<int32_t, kSpectrumWidth> traceRows_{};  // rows of the polyline being drawn
    int32_t lastScopeRow_ = 256;
    uint64_t staleBlocks_ = 0;
    std::array<std::array<char, 16>, 8> phaseTexts_{};
};

}  // namespace echolad
