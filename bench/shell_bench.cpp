// SPDX-License-Identifier: GPL-3.0-or-later
// One frame of the spectrum view reaching the window: the shell's ImageView
// repaint (rows copied straight into the backing store) beside the two
// QPainter::drawImage forms a widget would use otherwise, all onto a
// premultiplied ARGB32 image as the X11 backing store is. Run with
// QT_QPA_PLATFORM=offscreen (or on a display).
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <vector>

#include "app/shell/image_view.h"
#include "platform/bitmap.h"

namespace {

using echolad::Bitmap;
using echolad::ImageView;

constexpr int kWidth = 1024;
constexpr int kHeight = 512;

// Sixteen frames (32 MB) used in turn, so that every blit reads memory that
// is not in the cache, as a new frame of the live view is not.
constexpr int kFrames = 16;
Bitmap& Frame(int i) {
    static std::vector<Bitmap> frames = [] {
        std::vector<Bitmap> v(kFrames);
        for (int f = 0; f < kFrames; ++f) {
            v[f].SetSize(kWidth, kHeight);
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    v[f].SetPixel(x, y, echolad::Rgb((x + f) & 255, y & 255, 40));
        }
        return v;
    }();
    return frames[i % kFrames];
}

// The shell's path: a revision change, then the widget's real repaint.
void BM_ImageViewRepaint(benchmark::State& state) {
    QWidget window;
    window.resize(1069, 832);
    auto* view = new ImageView(&window, "ImageSpectrum", QRect(0, 0, kWidth, kHeight), Qt::black);
    window.show();
    QApplication::processEvents();
    int i = 0;
    for (auto _ : state) {
        Bitmap& bm = Frame(i++);
        bm.Touch();
        view->SetImage(bm.View());
        view->repaint();
    }
    state.counters["direct"] = static_cast<double>(view->DirectBlits() > 0);
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
// Process CPU time: Qt may spread a large drawImage over its thread pool.
BENCHMARK(BM_ImageViewRepaint)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// References: drawImage of the bitmap's memory onto a backing-store image.
void DrawImage(benchmark::State& state, QImage::Format format) {
    QImage store(1069, 832, QImage::Format_ARGB32_Premultiplied);
    store.fill(Qt::black);
    int i = 0;
    for (auto _ : state) {
        Bitmap& bm = Frame(i++);
        const QImage img(reinterpret_cast<const uchar*>(bm.Bits()), kWidth, kHeight,
                         bm.StrideBytes(), format);
        QPainter p(&store);
        p.drawImage(QPoint(0, 0), img);
        benchmark::DoNotOptimize(store.constBits());
    }
    state.SetBytesProcessed(state.iterations() * kWidth * kHeight * 4);
}
void BM_DrawImageArgb32(benchmark::State& state) {
    DrawImage(state, QImage::Format_ARGB32);
}
void BM_DrawImageRgb32(benchmark::State& state) {
    DrawImage(state, QImage::Format_RGB32);
}
BENCHMARK(BM_DrawImageArgb32)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();
BENCHMARK(BM_DrawImageRgb32)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
