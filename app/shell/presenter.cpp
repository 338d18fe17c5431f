// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/presenter.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

#include "app/shell/display_output.h"
#include "app/shell/image_view.h"
#include "app/shell/present_pacing.h"
#include "capture/capture_control.h"
#include "controls/g32_progress_bar.h"
#include "platform/replace_file.h"
#include "shared_state/view_state.h"

namespace echolad {

Presenter::Presenter(QWidget& window, TSpectrumForm& form, const ImageViews& images,
                     const LedViews& leds, std::function<void()> drain,
                     std::function<void()> compose)
    : QObject(&window),
      window_(window),
      form_(form),
      images_(images),
      leds_(leds),
      drain_(std::move(drain)),
      compose_(std::move(compose)) {
    // The presentation clock: drains the blocks that arrived and presents.
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("PresentTimer"));
    timer_->setTimerType(Qt::PreciseTimer);
    SetRate(kDefaultRate);
    connect(timer_, &QTimer::timeout, this, [this] { Tick(); });

    // The live measurement (bench/live_cpu.sh) reads the presents counter from
    // the file ECHOLAD_STATS names, rewritten in place once a second (one
    // write of a line of fixed length: the measured cost stays the program's).
    if (const char* stats = std::getenv("ECHOLAD_STATS"); stats != nullptr && *stats != 0) {
        // A new file put over the name (a link there is replaced, never
        // followed), then written in place through its own descriptor.
        ReplacingFile file(stats);
        if (file.Commit(true) == 0) statsFd_ = file.TakeDescriptor();
        auto* statsTimer = new QTimer(this);
        statsTimer->setInterval(1000);
        connect(statsTimer, &QTimer::timeout, this, [this] { WriteStats(); });
        statsTimer->start();
    }
}

Presenter::~Presenter() {
    if (statsFd_ >= 0) ::close(statsFd_);
}

// 20 a second by default: every third refresh of a 60 Hz screen, so each
// picture stays up equally long (25 would alternate two and three refreshes,
// a visible judder in a steady scroll); smooth enough for a spectrogram that
// gains 47 columns a second at 48 kHz (two or three per present), above the
// 12 of other analysers, and under half the cost of presenting every frame.
void Presenter::SetRate(int presentsPerSecond) {
    if (presentsPerSecond < 1 || presentsPerSecond > 240) return;
    timer_->setInterval((1000 + presentsPerSecond / 2) / presentsPerSecond);
    UpdateWakeRule();
}

// The driver's blocks wake this thread only when the presentation clock
// would drain them too late for the block rotation (present_pacing.h): at
// 48 kHz with 512-frame blocks, on the sixth waiting block (32 ms to spare),
// so never at 20 presents a second (4.7 blocks a present) and once a present
// at 12 (7.8); at 192 kHz, on every fourth (13.3 ms to spare).
void Presenter::UpdateWakeRule() {
    const int32_t rate = SampleRate;
    const int32_t size = form_.Capture().BufferSize() > 0 ? form_.Capture().BufferSize() : 512;
    const uint32_t every = BlockWakeCount(1000.0 * size / std::max(rate, 1));
    if (every == wakeEvery_) return;
    wakeEvery_ = every;
    form_.Queue().SetWakeEvery(WM_BLOCK_READY, every);
}

void Presenter::Start() {
    if (QWindow* handle = window_.windowHandle()) handle->installEventFilter(this);
    cover_ = WatchWindowCover(window_, [this](WindowCover cover) {
        for (ImageView* v : images_)
            if (v != nullptr) v->SetWindowCover(cover);
        for (ImageView* v : leds_) v->SetWindowCover(cover);
        if (cover != WindowCover::Full) Present();
    });
    timer_->start();
    Present();
}

void Presenter::Stop() {
    stopped_ = true;
    timer_->stop();
}

bool Presenter::Present() {
    if (stopped_ || !window_.isVisible() || window_.isMinimized()) return false;
    QWindow* handle = window_.windowHandle();
    if (handle == nullptr || !handle->isExposed()) return false;
    if (cover_ && cover_->Current() == WindowCover::Full) return false;
    // The state views and the meters are composed only for a present that
    // can be seen, once the display server has read the pictures put from
    // their own pixels last time.
    AwaitPicturesRead();
    compose_();
    bool sent = false;
    for (int i = 0; i < kImageCount; ++i) {
        if (images_[i] != nullptr)
            sent |= images_[i]->SetImage(form_.Image(static_cast<ImageId>(i)));
    }
    // The LED bars paint into their own buffers; Buffer() repaints a bar that
    // asked for it, and an unchanged revision costs nothing here.
    for (int i = 0; i < kChannelCount; ++i)
        sent |= leds_[i]->SetImage(form_.LedDisplay(i).Buffer().View());
    if (sent) {
        FlushPictures();  // the views' requests in one go
        ++presents_;
    }
    return sent;
}

void Presenter::Tick() {
    drain_();
    UpdateWakeRule();
    Present();
}

// The window was exposed again (mapped, restored, uncovered): present what
// the views hold now, before Qt repaints the window from its backing store.
bool Presenter::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::Expose && watched == window_.windowHandle()) Present();
    return QObject::eventFilter(watched, e);
}

void Presenter::WriteStats() {
    if (statsFd_ < 0) return;
    const ImageView* spectrum = images_[static_cast<int>(ImageId::ImageSpectrum)];
    const SinkCounts scrolls = spectrum != nullptr && spectrum->Sink() != nullptr
                                   ? spectrum->Sink()->Counts()
                                   : SinkCounts{};
    uint64_t rows = 0, own = 0;  // copied into memory shared with the display server; not copied
    for (const ImageView* v : images_)
        if (v != nullptr && v->Sink() != nullptr) {
            rows += v->Sink()->Counts().sharedRows;
            own += v->Sink()->Counts().ownRows;
        }
    for (const ImageView* v : leds_)
        if (v->Sink() != nullptr) rows += v->Sink()->Counts().sharedRows;
    char line[256];
    const int length =
        std::snprintf(line, sizeof line,
                      "presents %20llu blocks %20llu window-moves %20llu pixmap-moves %20llu "
                      "shared-rows %20llu own-rows %20llu\n",
                      static_cast<unsigned long long>(presents_),
                      static_cast<unsigned long long>(form_.AnalysedBlocks()),
                      static_cast<unsigned long long>(scrolls.windowMoves),
                      static_cast<unsigned long long>(scrolls.offscreenMoves),
                      static_cast<unsigned long long>(rows), static_cast<unsigned long long>(own));
    if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
    // A failed write leaves the last line; the measurement reports what it read.
    if (::pwrite(statsFd_, line, static_cast<size_t>(length), 0) < 0) return;
}

}  // namespace echolad
