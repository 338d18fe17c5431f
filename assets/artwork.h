// SPDX-License-Identifier: GPL-3.0-or-later
// The window's artwork, painted by our own code with QPainter: the lower
// backdrop, the frequency and level scales, the sync-clock frame and dial, the
// empty phase dial, the lamp, the speed-button faces and the application
// icon. Every picture is drawn at the exact size the layout gives it, in
// QImage::Format_ARGB32 (0xAARRGGBB, the pixel form of platform/bitmap.h).
//
// Threads: GUI thread only, after the QGuiApplication exists (text needs the
// font database). Each call allocates its image; nothing is cached here.
#pragma once

#include <QColor>
#include <QImage>
#include <QString>

#include "shared_state/scale_rates.h"

namespace echolad::art {

QImage Backdrop();                 // ImagePhaser, 1069 x 320
QImage FrequencyScale(int rate);   // ImageFrq<rate>, 30 x 512, 0 Hz at the bottom
QImage HorizontalScale(int rate);  // Image<rate>K, 543 x 14, transparent background
QImage ScopeLevelStrip();          // ImageScopeLevel, 30 x 512
QImage ClockFrame();               // Image3, 249 x 258
QImage ClockDial();                // ImageKvarel, 201 x 201
QImage PhaseDial();                // Image10, 83 x 83
QImage Lamp();                     // ImagePH1a, 9 x 9, lit amber
QImage AppIcon(int size);          // square application icon

// A speed button's face strip: four faces of width x height side by side, in
// the order up, disabled, down (while pressed), held down (latched).
struct FaceSpec {
    QString label;
    QString downLabel;        // empty: the same as label
    QColor downColour;        // blue or red
    bool yellowText = false;  // the down faces carry yellow text
    int width = 50;
    int height = 15;
};
inline constexpr int kFaceCount = 4;
QImage ButtonFaces(const FaceSpec& look);

// The down colours of the faces.
QColor FaceBlue();
QColor FaceRed();

}  // namespace echolad::art
