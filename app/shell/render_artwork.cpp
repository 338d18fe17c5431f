// SPDX-License-Identifier: GPL-3.0-or-later
// Writes the window's artwork as PNG files.
//   echolad_artwork --icons <dir>   the application icon, echolad-<size>.png
//   echolad_artwork <dir>           every picture, for review
#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <cstdio>

#include "assets/artwork.h"

using namespace echolad::art;

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool iconsOnly = args.size() > 2 && args.at(1) == QStringLiteral("--icons");
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: echolad_artwork [--icons] <dir>\n");
        return 2;
    }
    const QDir dir(args.last());
    if (!QDir().mkpath(dir.path())) return 1;
    bool ok = true;
    auto save = [&](const QImage& img, const QString& name) {
        ok = img.save(dir.filePath(name)) && ok;
    };
    for (int size : {16, 32, 48, 64, 128, 256}) {
        save(AppIcon(size), QStringLiteral("echolad-%1.png").arg(size));
    }
    if (!iconsOnly) {
        save(Backdrop(), QStringLiteral("ImagePhaser.png"));
        for (int rate : echolad::kScaleRates) {
            save(FrequencyScale(rate), QStringLiteral("ImageFrq%1.png").arg(rate));
            save(HorizontalScale(rate), QStringLiteral("ImageK%1.png").arg(rate));
        }
        save(ScopeLevelStrip(), QStringLiteral("ImageScopeLevel.png"));
        save(ClockFrame(), QStringLiteral("Image3.png"));
        save(ClockDial(), QStringLiteral("ImageKvarel.png"));
        save(PhaseDial(), QStringLiteral("Image10.png"));
        save(Lamp(), QStringLiteral("ImagePH1a.png"));
        FaceSpec look;
        look.label = QStringLiteral("Фаза всех каналов");
        look.downColour = FaceBlue();
        look.yellowText = true;
        look.width = 104;
        save(ButtonFaces(look), QStringLiteral("face-sbDrawPhase.png"));
        look = FaceSpec{
            QStringLiteral("Фрагмент"), QStringLiteral("Запись"), FaceRed(), false, 62, 15};
        save(ButtonFaces(look), QStringLiteral("face-sbFrame.png"));
    }
    return ok ? 0 : 1;
}
