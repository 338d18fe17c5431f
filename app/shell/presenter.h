// SPDX-License-Identifier: GPL-3.0-or-later
// The window's presentation: when the form's pictures reach the screen.
//
// Analysis per block, presentation per display frame: every block the driver
// delivers is analysed and drawn into the form's bitmaps, but the pictures
// reach the screen only at the presentation rate (20 a second unless SetRate
// says otherwise: the command line's --fps), all views in one present, and
// only while the window can be seen (not unmapped, minimised or fully
// covered). The driver's blocks do not wake the GUI thread one by one: they
// wait for the presentation clock, which drains them, unless so many arrive
// in between that the block rotation needs them read sooner (the wake rule,
// present_pacing.h).
//
// With ECHOLAD_STATS naming a file, the presenter rewrites one line of
// counters in it once a second (presents, blocks analysed, how the
// spectrogram's scrolls went, rows put from shared memory) for the live
// measurement.
//
// Threads: GUI thread only.
#pragma once

#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/form/spectrum_form.h"
#include "capture/store.h"

class QTimer;
class QWidget;

namespace echolad {

class CoverWatch;
class ImageView;

class Presenter : public QObject {
    Q_OBJECT
  public:
    static constexpr int kDefaultRate = 20;
    using ImageViews = std::array<ImageView*, kImageCount>;  // by ImageId; null: none
    using LedViews = std::array<ImageView*, kChannelCount>;

    // Presents form's pictures in window's views. drain: dispatches the
    // form's pending messages, compose: brings the form's pictures up to date
    // for a present (TSpectrumForm::ComposePictures), each as the window runs
    // every entry point (the widgets then follow the model). Sets the wake
    // rule for the default rate.
    Presenter(QWidget& window, TSpectrumForm& form, const ImageViews& images, const LedViews& leds,
              std::function<void()> drain, std::function<void()> compose);
    ~Presenter() override;

    // Presents a second (1 to 240; others are ignored).
    void SetRate(int presentsPerSecond);
    // Sets how many waiting blocks wake the GUI thread, for the capture's
    // sample rate and block size: after each change of either.
    void UpdateWakeRule();
    // The window was shown: the clock starts, visibility is watched, and the
    // form's current pictures are presented.
    void Start();
    // The window closed: nothing is presented any more.
    void Stop();
    // Shows the form's current pictures in the views, when the window can be
    // seen: they are composed, then only the views whose picture changed
    // repaint (or scroll), all in one go. Returns whether anything was sent.
    bool Present();
    // Presents that sent something to the screen.
    uint64_t PresentCount() const { return presents_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    void Tick();
    void WriteStats();

    QWidget& window_;
    TSpectrumForm& form_;
    ImageViews images_;
    LedViews leds_;
    std::function<void()> drain_;
    std::function<void()> compose_;
    QTimer* timer_ = nullptr;
    uint64_t presents_ = 0;
    uint32_t wakeEvery_ = 0;
    bool stopped_ = false;
    std::unique_ptr<CoverWatch> cover_;  // null where the display system does not tell
    int statsFd_ = -1;                   // ECHOLAD_STATS, open for the presenter's life
};

}  // namespace echolad
