// SPDX-License-Identifier: GPL-3.0-or-later
#include "assets/artwork.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QtMath>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "shared_state/channel_count.h"

namespace echolad::art {
namespace {

// Palette of the instrument.
const QColor kPanel(0x10, 0x10, 0x10);      // window background 0x101010
const QColor kScaleText(0xB4, 0xB4, 0xB4);  // numbers of the scales
const QColor kScaleTick(0x6E, 0x6E, 0x6E);  // ticks of the scales
const QColor kLegend(0xCE, 0xCB, 0xCE);     // the labels' colour
const QColor kGrid(4, 40, 60);              // the amplitude plot's grid
const QColor kTeal(0, 200, 160);            // meters and traces

QFont SmallFont(int pixelSize, bool bold = false) {
    QFont f(QStringLiteral("DejaVu Sans Condensed"));
    f.setPixelSize(pixelSize);
    f.setBold(bold);
    f.setStretch(QFont::SemiCondensed);
    f.setHintingPreference(QFont::PreferFullHinting);
    return f;
}

QImage NewImage(int w, int h, QColor fill) {
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(fill);
    return img;
}

// Deterministic grain for the textured surfaces: -amp..amp per pixel.
int Grain(int x, int y, int amp) {
    uint32_t h = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<int>(h % static_cast<uint32_t>(2 * amp + 1)) - amp;
}

void AddGrain(QImage& img, const QRect& r, int amp) {
    const QRect c = r.intersected(img.rect());
    for (int y = c.top(); y <= c.bottom(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = c.left(); x <= c.right(); ++x) {
            const int g = Grain(x, y, amp);
            const QRgb p = row[x];
            row[x] = qRgba(std::clamp(qRed(p) + g, 0, 255), std::clamp(qGreen(p) + g, 0, 255),
                           std::clamp(qBlue(p) + g, 0, 255), qAlpha(p));
        }
    }
}

// A panel sunk into the surface: darker face, shadow on top and left, light
// edge at the bottom and right.
void Recess(QPainter& p, const QRect& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath path;
    path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, QColor(0x0B, 0x0B, 0x0B));
    g.setColorAt(1, QColor(0x0F, 0x0F, 0x0F));
    p.fillPath(path, g);
    p.setPen(QPen(QColor(0x2C, 0x2C, 0x2C), 1));
    p.drawPath(path);
    p.setPen(QPen(QColor(0x03, 0x03, 0x03), 1));
    p.drawLine(QPointF(r.left() + 3, r.top() + 1.5), QPointF(r.right() - 3, r.top() + 1.5));
    p.drawLine(QPointF(r.left() + 1.5, r.top() + 3), QPointF(r.left() + 1.5, r.bottom() - 3));
    p.restore();
}

void Text(QPainter& p, const QRectF& box, int flags, const QString& s, const QColor& c) {
    p.setPen(c);
    p.drawText(box, flags, s);
}

QString Number(double v) {
    // "." as the decimal separator, whatever the locale.
    if (std::fabs(v - std::round(v)) < 1e-9)
        return QString::number(static_cast<long long>(std::round(v)));
    return QString::number(v, 'f', 1);
}

// The empty phase dial, drawn at (ox, oy) in an 83 x 83 square.
void DrawPhaseDial(QPainter& p, int ox, int oy, bool withLamps) {
    p.save();
    p.translate(ox, oy);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPointF c(41.5, 41.5);
    QRadialGradient face(c, 41);
    face.setColorAt(0, QColor(0x06, 0x12, 0x10));
    face.setColorAt(1, QColor(0x00, 0x03, 0x03));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(c, 40.5, 40.5);
    p.setBrush(Qt::NoBrush);
    // Cross and diagonals.
    p.setPen(QPen(QColor(0x10, 0x3A, 0x34), 1));
    p.drawLine(QPointF(c.x(), 3), QPointF(c.x(), 80));
    p.drawLine(QPointF(3, c.y()), QPointF(80, c.y()));
    // The diagonals run through the 45-degree points of the inner rim, solid
    // and a shade darker than the cross.
    const double d = 38.0 / std::sqrt(2.0);
    p.setPen(QPen(QColor(0x0E, 0x32, 0x2D), 1));
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    // Concentric rings.
    for (int r = 10; r <= 30; r += 10) {
        p.setPen(QPen(QColor(0x12, 0x44, 0x3C), 1));
        p.drawEllipse(c, r, r);
    }
    p.setPen(QPen(QColor(0x2A, 0x7A, 0x6A), 1.2));
    p.drawEllipse(c, 39.5, 39.5);
    // Degree ticks every 30 degrees, longer at the quarters.
    for (int deg = 0; deg < 360; deg += 10) {
        const double a = qDegreesToRadians(static_cast<double>(deg));
        const double r1 = (deg % 90 == 0) ? 33.0 : (deg % 30 == 0 ? 35.5 : 37.5);
        p.setPen(QPen(deg % 30 == 0 ? QColor(0x3C, 0xA0, 0x8A) : QColor(0x1E, 0x5A, 0x4E), 1));
        p.drawLine(c + QPointF(r1 * std::sin(a), -r1 * std::cos(a)),
                   c + QPointF(39.0 * std::sin(a), -39.0 * std::cos(a)));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    if (withLamps) {
        // The two dark lamps in the lower corners; the lit lamp covers them
        // on the reference channel's dial.
        for (int lx : {2, 72}) {
            p.setPen(QColor(0x2A, 0x2A, 0x2A));
            p.setBrush(QColor(0x24, 0x16, 0x06));
            p.drawRect(lx, 72, 8, 8);
            p.setPen(QColor(0x40, 0x2A, 0x0C));
            p.drawPoint(lx + 3, 75);
        }
    }
    p.restore();
}

void DrawLamp(QPainter& p, int x, int y, bool lit) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF r(x + 0.5, y + 0.5, 8, 8);
    p.setPen(QPen(QColor(0x18, 0x18, 0x18), 1));
    QRadialGradient g(r.center() - QPointF(1, 1), 5);
    if (lit) {
        g.setColorAt(0, QColor(0xFF, 0xF4, 0xC0));
        g.setColorAt(0.45, QColor(0xFF, 0xB4, 0x20));
        g.setColorAt(1, QColor(0xA8, 0x50, 0x00));
    } else {
        g.setColorAt(0, QColor(0x5A, 0x40, 0x1C));
        g.setColorAt(1, QColor(0x24, 0x16, 0x06));
    }
    p.setBrush(g);
    p.drawEllipse(r);
    p.restore();
}

}  // namespace

QColor FaceBlue() {
    return QColor(0x24, 0x62, 0xD6);
}
QColor FaceRed() {
    return QColor(0xD0, 0x24, 0x24);
}

// ---------------------------------------------------------------- backdrop

namespace {

// The surface: a dark vertical gradient with grain and a thin double border.
void BackdropSurface(QImage& img) {
    {
        QPainter p(&img);
        QLinearGradient g(0, 0, 0, 320);
        g.setColorAt(0, QColor(0x1A, 0x1A, 0x1A));
        g.setColorAt(1, QColor(0x13, 0x13, 0x13));
        p.fillRect(img.rect(), g);
    }
    AddGrain(img, img.rect(), 3);
    QPainter p(&img);
    // A light outer line and a dark inner one.
    p.setPen(QColor(0x34, 0x34, 0x34));
    p.drawRect(0, 0, 1068, 319);
    p.setPen(QColor(0x07, 0x07, 0x07));
    p.drawRect(1, 1, 1066, 317);
}

// The five recessed panel groups.
void PanelGroups(QPainter& p) {
    Recess(p, QRect(5, 4, 742, 102));      // phase dials
    Recess(p, QRect(752, 4, 192, 102));    // driver and capture
    Recess(p, QRect(947, 4, 116, 311));    // channel column
    Recess(p, QRect(5, 108, 358, 207));    // level meters
    Recess(p, QRect(368, 108, 576, 207));  // amplitude plot and view controls
}

// Eight empty phase dials in their bezels, numbered below.
void PhaseDialRow(QPainter& p) {
    p.setFont(SmallFont(9, true));
    for (int i = 0; i < kChannelCount; ++i) {
        const int x = 13 + 92 * i;
        p.save();
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(QColor(0x3A, 0x3A, 0x3A), 2));
        p.setBrush(QColor(0x06, 0x06, 0x06));
        p.drawEllipse(QPointF(x + 41.5, 54.5), 43, 43);
        p.restore();
        DrawPhaseDial(p, x, 13, true);
        Text(p, QRectF(x + 72, 94, 16, 11), Qt::AlignCenter, QString::number(i + 1),
             QColor(0x7A, 0x7A, 0x7A));
    }
}

// Level meters: slot, scale -90..0 dB under each bar, channel number, unit.
void LevelMeterScales(QPainter& p) {
    for (int i = 0; i < kChannelCount; ++i) {
        const int y = 113 + 24 * i;
        p.setPen(QColor(0x2A, 0x2A, 0x2A));
        p.setBrush(QColor(0x02, 0x02, 0x02));
        p.drawRect(27, y - 2, 274, 7);
        p.setFont(SmallFont(10, true));
        Text(p, QRectF(9, y - 4, 14, 12), Qt::AlignCenter, QString::number(i + 1),
             QColor(0x8C, 0x8C, 0x8C));
        p.setFont(SmallFont(8));
        for (int v = -90; v <= 0; v += 10) {
            const int x = 29 + std::min(270, (271 * (v + 90)) / 90);
            p.setPen(kScaleTick);
            p.drawLine(x, y + 6, x, y + 8);
            Text(p, QRectF(x - 12, y + 8, 24, 10), Qt::AlignHCenter | Qt::AlignTop,
                 QString::number(v), QColor(0x90, 0x90, 0x90));
        }
        p.setFont(SmallFont(9));
        Text(p, QRectF(347, y + 8, 16, 11), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("dB"),
             QColor(0x80, 0x80, 0x80));
    }
}

// Amplitude plot: black screen with its grid, dB scale on the right.
void AmplitudePlot(QPainter& p) {
    const QRect plot(377, 113, 512, 142);
    p.setPen(QColor(0x38, 0x38, 0x38));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(-1, -1, 0, 0));
    p.fillRect(plot, Qt::black);
    p.setPen(kGrid);
    for (int i = 0; i <= 9; ++i) {
        const int y = plot.top() + static_cast<int>(i * 14.5);
        p.drawLine(plot.left(), y, plot.right(), y);
    }
    for (int x = 0; x < 512; x += 32)
        p.drawLine(plot.left() + x, plot.top(), plot.left() + x, plot.bottom());
    p.setFont(SmallFont(8));
    for (int i = 0; i <= 9; ++i) {
        const int y = plot.top() + static_cast<int>(i * 14.5);
        p.setPen(kScaleTick);
        p.drawLine(plot.right() + 2, y, plot.right() + 4, y);
        Text(p, QRectF(plot.right() + 6, y - 5, 22, 10), Qt::AlignLeft | Qt::AlignVCenter,
             QString::number(-10 * i), kScaleText);
    }
    Text(p, QRectF(plot.right() + 17, plot.top() - 5, 20, 10), Qt::AlignLeft | Qt::AlignVCenter,
         QStringLiteral("dB"), kLegend);
}

// A fine divider: a light line over a dark one.
void Divider(QPainter& p, int x0, int x1, int y) {
    p.setPen(QColor(0x24, 0x24, 0x24));
    p.drawLine(x0, y, x1, y);
    p.setPen(QColor(0x05, 0x05, 0x05));
    p.drawLine(x0, y + 1, x1, y + 1);
}

}  // namespace

QImage Backdrop() {
    QImage img = NewImage(1069, 320, kPanel);
    BackdropSurface(img);
    QPainter p(&img);
    PanelGroups(p);
    PhaseDialRow(p);
    LevelMeterScales(p);
    AmplitudePlot(p);
    Divider(p, 374, 938, 272);   // above the row of view controls
    Divider(p, 952, 1056, 230);  // between the channel buttons and the switches below them
    return img;
}

// ---------------------------------------------------------------- scales

QImage FrequencyScale(int rate) {
    QImage img = NewImage(30, 512, kPanel);
    int step = 0, last = 0;
    switch (rate) {
        case 8000:
            step = 200, last = 3800;
            break;
        case 16000:
            step = 500, last = 7500;
            break;
        case 22050:
            step = 500, last = 10500;
            break;
        case 32000:
            step = 1000, last = 15000;
            break;
        case 44100:
            step = 1000, last = 21000;
            break;
        case 48000:
            step = 1000, last = 23000;
            break;
        case 96000:
            step = 2000, last = 46000;
            break;
        default:
            return img;
    }
    QPainter p(&img);
    p.setPen(QColor(0x2C, 0x2C, 0x2C));
    p.drawLine(0, 0, 0, 511);
    p.setFont(SmallFont(8));
    for (int f = step; f <= last; f += step) {
        // Row 511 - k holds bin k, and bin k stands for k * rate / 1024 Hz.
        const int y = 511 - static_cast<int>(std::lround(f * 1024.0 / rate));
        p.setPen(kScaleTick);
        p.drawLine(0, y, 2, y);
        // Five digits need the narrower face to stay clear of the tick.
        p.setFont(SmallFont(f >= 10000 ? 7 : 8));
        Text(p, QRectF(4, y - 5, 26, 10), Qt::AlignHCenter | Qt::AlignVCenter, QString::number(f),
             kScaleText);
    }
    p.setFont(SmallFont(9, true));
    Text(p, QRectF(0, 1, 30, 11), Qt::AlignHCenter | Qt::AlignVCenter, QStringLiteral("Hz"),
         kLegend);
    return img;
}

QImage HorizontalScale(int rate) {
    QImage img = NewImage(543, 14, Qt::transparent);
    double step = 0, last = 0;
    switch (rate) {
        case 8000:
            step = 0.5, last = 4;
            break;
        case 16000:
            step = 0.5, last = 8;
            break;
        case 22050:
            step = 1, last = 11;
            break;
        case 32000:
            step = 1, last = 16;
            break;
        case 44100:
            step = 1, last = 22;
            break;
        case 48000:
            step = 1, last = 24;
            break;
        case 96000:
            step = 2, last = 48;
            break;
        default:
            return img;
    }
    QPainter p(&img);
    p.setFont(SmallFont(8));
    const double half = rate / 2000.0;  // kHz at the right end of the plot
    for (int i = 0; i * step <= last + 1e-9; ++i) {
        const double f = i * step;
        const int x = 6 + static_cast<int>(std::lround(f / half * 512.0));
        p.setPen(kScaleTick);
        p.drawLine(x, 0, x, 2);
        Text(p, QRectF(x - 12, 3, 24, 11), Qt::AlignHCenter | Qt::AlignVCenter, Number(f),
             kScaleText);
    }
    Text(p, QRectF(526, 3, 17, 11), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("kHz"),
         kLegend);
    return img;
}

QImage ScopeLevelStrip() {
    QImage img = NewImage(30, 512, kPanel);
    QPainter p(&img);
    p.setPen(QColor(0x2C, 0x2C, 0x2C));
    p.drawLine(0, 0, 0, 511);
    // Row 255 is the zero line; one division is 32 rows.
    for (int k = -7; k <= 7; ++k) {
        const int y = 255 + 32 * k;
        p.setPen(k == 0 ? kScaleText : kScaleTick);
        p.drawLine(0, y, k == 0 ? 5 : 3, y);
    }
    p.setFont(SmallFont(9, true));
    Text(p, QRectF(6, 250, 20, 11), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("0"), kLegend);
    return img;
}

// ---------------------------------------------------------------- sync clock

QImage ClockFrame() {
    QImage img = NewImage(249, 258, Qt::black);
    {
        QPainter p(&img);
        QLinearGradient g(0, 0, 249, 258);
        g.setColorAt(0, QColor(0x3A, 0x3A, 0x3C));
        g.setColorAt(0.5, QColor(0x22, 0x22, 0x24));
        g.setColorAt(1, QColor(0x16, 0x16, 0x18));
        p.fillRect(img.rect(), g);
    }
    AddGrain(img, img.rect(), 2);
    QPainter p(&img);
    // Bezel edges.
    p.setPen(QColor(0x5A, 0x5A, 0x5C));
    p.drawLine(0, 0, 248, 0);
    p.drawLine(0, 0, 0, 257);
    p.setPen(QColor(0x08, 0x08, 0x08));
    p.drawLine(0, 257, 248, 257);
    p.drawLine(248, 0, 248, 257);
    // Screen area, sunk into the bezel.
    const QRect screen(16, 16, 217, 217);
    p.fillRect(screen, Qt::black);
    p.setPen(QColor(0x06, 0x06, 0x06));
    p.drawLine(screen.left() - 1, screen.top() - 1, screen.right() + 1, screen.top() - 1);
    p.drawLine(screen.left() - 1, screen.top() - 1, screen.left() - 1, screen.bottom() + 1);
    p.setPen(QColor(0x4A, 0x4A, 0x4C));
    p.drawLine(screen.left() - 1, screen.bottom() + 1, screen.right() + 1, screen.bottom() + 1);
    p.drawLine(screen.right() + 1, screen.top() - 1, screen.right() + 1, screen.bottom() + 1);
    // Four small lamps at the bottom right; the lit marker may cover the third.
    for (int i = 0; i < 4; ++i) DrawLamp(p, 166 + 17 * i, 236, false);
    // Screws in the corners.
    p.setRenderHint(QPainter::Antialiasing, true);
    for (const QPointF c : {QPointF(7.5, 7.5), QPointF(241.5, 7.5)}) {
        p.setPen(QPen(QColor(0x0A, 0x0A, 0x0A), 1));
        p.setBrush(QColor(0x44, 0x44, 0x46));
        p.drawEllipse(c, 3.5, 3.5);
        p.drawLine(c + QPointF(-2, 2), c + QPointF(2, -2));
    }
    return img;
}

namespace {

// The clock dial's centre (between the pixels of (100, 100)) and that of the
// sub-dial of the difference, (100, 142).
const QPointF kClockCentre(100.5, 100.5);
const QPointF kSubDialCentre(100.5, 142.5);
const QColor kClockCaption(0xC8, 0xD4, 0xF4);

// The navy face with its outer rim and the inner ring of the numbers.
void ClockFace(QPainter& p) {
    const QPointF c = kClockCentre;
    QRadialGradient face(c, 100);
    face.setColorAt(0, QColor(0x12, 0x24, 0x50));
    face.setColorAt(0.85, QColor(0x0A, 0x16, 0x36));
    face.setColorAt(1, QColor(0x05, 0x0C, 0x20));
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawEllipse(c, 99.5, 99.5);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0x70, 0x88, 0xB8), 1.5));
    p.drawEllipse(c, 98.5, 98.5);
    p.setPen(QPen(QColor(0x34, 0x48, 0x78), 1));
    p.drawEllipse(c, 84.5, 84.5);
}

// Degree ring: a mark every 6 degrees, numbers every 30, 0 at the top, growing
// clockwise.
void DegreeRing(QPainter& p) {
    const QPointF c = kClockCentre;
    for (int deg = 0; deg < 360; deg += 6) {
        const double a = qDegreesToRadians(static_cast<double>(deg));
        const bool major = deg % 30 == 0;
        const double r1 = major ? 86.0 : 92.0;
        p.setPen(
            QPen(major ? QColor(0xD8, 0xE2, 0xFF) : QColor(0x6C, 0x80, 0xB0), major ? 1.6 : 1.0));
        p.drawLine(c + QPointF(r1 * std::sin(a), -r1 * std::cos(a)),
                   c + QPointF(97.0 * std::sin(a), -97.0 * std::cos(a)));
    }
    p.setFont(SmallFont(9, true));
    for (int deg = 0; deg < 360; deg += 30) {
        const double a = qDegreesToRadians(static_cast<double>(deg));
        const QPointF at = c + QPointF(73.0 * std::sin(a), -73.0 * std::cos(a));
        Text(p, QRectF(at.x() - 12, at.y() - 6, 24, 12), Qt::AlignCenter, QString::number(deg),
             kClockCaption);
    }
}

// Title with the emblem: a sine over a short baseline.
void ClockTitle(QPainter& p) {
    QPainterPath wave;
    for (int i = 0; i <= 24; ++i) {
        const double x = 88.0 + i;
        const double y = 41.0 - 4.0 * std::sin(i / 24.0 * 2 * M_PI);
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(QPen(QColor(0xFF, 0xC4, 0x40), 1.4));
    p.drawPath(wave);
    p.setPen(QPen(QColor(0x50, 0x64, 0x96), 1));
    p.drawLine(QPointF(84, 41), QPointF(117, 41));
    p.setFont(SmallFont(8, true));
    Text(p, QRectF(50, 47, 101, 11), Qt::AlignCenter, QStringLiteral("СИНХРОНИЗАЦИЯ"),
         kClockCaption);
}

// Input and output boxes: the sample rate is written at (49, 95), the output
// readout at (126, 95). Drawn without antialiasing.
void ReadoutBoxes(QPainter& p) {
    p.setFont(SmallFont(8));
    for (const auto& [box, title] : {std::pair{QRect(44, 92, 38, 14), QStringLiteral("Вход")},
                                     std::pair{QRect(121, 92, 38, 14), QStringLiteral("Выход")}}) {
        p.setPen(QColor(0x5C, 0x74, 0xA8));
        p.setBrush(QColor(0x02, 0x06, 0x12));
        p.drawRect(box);
        Text(p, QRectF(box.left(), box.top() - 11, box.width() + 1, 10), Qt::AlignCenter, title,
             QColor(0x9A, 0xAC, 0xD8));
    }
    p.setBrush(Qt::NoBrush);
}

// Sub-dial of the difference, centred at (100, 142), zero at the bottom.
void DifferenceSubDial(QPainter& p) {
    const QPointF s = kSubDialCentre;
    p.setPen(QPen(QColor(0x5C, 0x74, 0xA8), 1));
    p.setBrush(QColor(0x04, 0x0A, 0x1C));
    p.drawEllipse(s, 26, 26);
    p.setBrush(Qt::NoBrush);
    for (int deg = 0; deg < 360; deg += 30) {
        const double a = qDegreesToRadians(static_cast<double>(deg));
        p.setPen(QPen(QColor(0x6C, 0x80, 0xB0), 1));
        p.drawLine(s + QPointF(22.0 * std::sin(a), -22.0 * std::cos(a)),
                   s + QPointF(25.5 * std::sin(a), -25.5 * std::cos(a)));
    }
    p.setPen(QPen(QColor(0xFF, 0xE0, 0x40), 2));
    p.drawLine(s + QPointF(0, 20), s + QPointF(0, 25.5));  // the zero mark
    p.setFont(SmallFont(8, true));
    Text(p, QRectF(s.x() - 6, s.y() + 8, 12, 10), Qt::AlignCenter, QStringLiteral("0"),
         QColor(0xFF, 0xE0, 0x40));
    Text(p, QRectF(s.x() + 9, s.y() - 5, 10, 10), Qt::AlignCenter, QStringLiteral("+"),
         kClockCaption);
    Text(p, QRectF(s.x() - 19, s.y() - 5, 10, 10), Qt::AlignCenter, QStringLiteral("−"),
         kClockCaption);
    Text(p, QRectF(s.x() - 7, s.y() - 19, 14, 10), Qt::AlignCenter, QStringLiteral("Δ"),
         kClockCaption);
}

// Legends in the bottom corners: the red hand is the data, the green hand the
// time. Drawn without antialiasing.
void HandLegends(QPainter& p) {
    p.setFont(SmallFont(8));
    p.fillRect(QRect(3, 192, 9, 3), QColor(255, 0, 0));
    Text(p, QRectF(14, 188, 40, 11), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Данные"),
         kClockCaption);
    p.fillRect(QRect(189, 192, 9, 3), QColor(10, 180, 70));
    Text(p, QRectF(146, 188, 41, 11), Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("Время"),
         kClockCaption);
}

}  // namespace

QImage ClockDial() {
    QImage img = NewImage(201, 201, Qt::black);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    ClockFace(p);
    DegreeRing(p);
    ClockTitle(p);
    p.setRenderHint(QPainter::Antialiasing, false);
    ReadoutBoxes(p);
    p.setRenderHint(QPainter::Antialiasing, true);
    DifferenceSubDial(p);
    p.setRenderHint(QPainter::Antialiasing, false);
    HandLegends(p);
    return img;
}

// ---------------------------------------------------------------- phase dial, lamp

QImage PhaseDial() {
    QImage img = NewImage(83, 83, Qt::black);
    QPainter p(&img);
    DrawPhaseDial(p, 0, 0, true);
    return img;
}

QImage Lamp() {
    QImage img = NewImage(9, 9, Qt::black);
    QPainter p(&img);
    DrawLamp(p, 0, 0, true);
    return img;
}

// ---------------------------------------------------------------- button faces

QImage ButtonFaces(const FaceSpec& look) {
    const int w = look.width, h = look.height;
    QImage img = NewImage(w * kFaceCount, h, kPanel);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing, true);

    for (int state = 0; state < kFaceCount; ++state) {
        const QRect r(state * w, 0, w, h);
        const bool isDown = state >= 2;
        const QString& label = (isDown && !look.downLabel.isEmpty()) ? look.downLabel : look.label;
        QColor top, bottom, text, edgeLight;
        switch (state) {
            case 0:  // up: grey with dark text
                top = QColor(0xB4, 0xB4, 0xB4), bottom = QColor(0x7C, 0x7C, 0x7C);
                text = QColor(0x12, 0x12, 0x12), edgeLight = QColor(0xDC, 0xDC, 0xDC);
                break;
            case 1:  // disabled: flat grey, label faded
                top = QColor(0x66, 0x66, 0x66), bottom = QColor(0x54, 0x54, 0x54);
                text = QColor(0x84, 0x84, 0x84), edgeLight = QColor(0x74, 0x74, 0x74);
                break;
            case 2:  // down while pressed: the colour, darker, label pushed in
                top = look.downColour.darker(190), bottom = look.downColour.darker(130);
                text = look.yellowText ? QColor(0xFF, 0xE0, 0x40) : QColor(0xF0, 0xF0, 0xF0);
                edgeLight = look.downColour.darker(240);
                break;
            default:  // held down: the colour, lit
                top = look.downColour.lighter(135), bottom = look.downColour.darker(115);
                text = look.yellowText ? QColor(0xFF, 0xE8, 0x30) : QColor(0xFF, 0xFF, 0xFF);
                edgeLight = look.downColour.lighter(170);
                break;
        }
        QLinearGradient g(r.topLeft(), r.bottomLeft());
        g.setColorAt(0, top);
        g.setColorAt(1, bottom);
        p.fillRect(r.adjusted(1, 1, -1, -1), g);
        // Dark rim, with the corners rounded off by the background.
        p.setPen(QColor(0x1A, 0x1A, 0x1A));
        p.drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
        p.drawLine(r.left() + 1, r.bottom(), r.right() - 1, r.bottom());
        p.drawLine(r.left(), r.top() + 1, r.left(), r.bottom() - 1);
        p.drawLine(r.right(), r.top() + 1, r.right(), r.bottom() - 1);
        // Inner bevel: light on top for a raised face, shadow for a sunk one.
        if (state == 2) {
            p.setPen(QColor(0, 0, 0, 120));
            p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
            p.drawLine(r.left() + 1, r.top() + 1, r.left() + 1, r.bottom() - 1);
        } else {
            p.setPen(edgeLight);
            p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
            p.setPen(QColor(0, 0, 0, 70));
            p.drawLine(r.left() + 1, r.bottom() - 1, r.right() - 1, r.bottom() - 1);
        }
        // The label, fitted to the face.
        QFont f = SmallFont(9, true);
        for (int px : {9, 8}) {
            f = SmallFont(px, true);
            if (QFontMetrics(f).horizontalAdvance(label) <= w - 6) break;
            f = SmallFont(px, false);
            if (QFontMetrics(f).horizontalAdvance(label) <= w - 6) break;
        }
        p.setFont(f);
        QRectF tr = QRectF(r).adjusted(0, 0, 0, -1);
        if (state == 2) tr.translate(1, 1);
        if (state == 0) {
            // A faint engraving under the dark text.
            p.setPen(QColor(0xD0, 0xD0, 0xD0, 90));
            p.drawText(tr.translated(0, 1), Qt::AlignCenter, label);
        }
        p.setPen(text);
        p.drawText(tr, Qt::AlignCenter, label);
    }
    return img;
}

// ---------------------------------------------------------------- icon

QImage AppIcon(int size) {
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(size / 64.0, size / 64.0);
    QPainterPath body;
    body.addRoundedRect(QRectF(2, 2, 60, 60), 11, 11);
    QLinearGradient g(0, 2, 0, 62);
    g.setColorAt(0, QColor(0x2C, 0x2E, 0x34));
    g.setColorAt(1, QColor(0x0C, 0x0C, 0x10));
    p.fillPath(body, g);
    p.setPen(QPen(QColor(0x50, 0x54, 0x5C), 1.2));
    p.drawPath(body);
    // A small spectrogram: bars of the colour map.
    const QColor bars[] = {QColor(0x10, 0x30, 0xA0), QColor(0x10, 0x90, 0xD0),
                           QColor(0x10, 0xC8, 0x90), QColor(0xE0, 0xD0, 0x20),
                           QColor(0xF0, 0x70, 0x10), QColor(0xE0, 0x20, 0x20)};
    const double heights[] = {14, 24, 34, 28, 20, 12};
    for (int i = 0; i < 6; ++i) {
        QLinearGradient bg(0, 54, 0, 54 - heights[i]);
        bg.setColorAt(0, bars[i].darker(200));
        bg.setColorAt(1, bars[i]);
        p.fillRect(QRectF(10 + 7.6 * i, 54 - heights[i], 5.6, heights[i]), bg);
    }
    // The trace of the scope over it.
    QPainterPath wave;
    for (int i = 0; i <= 48; ++i) {
        const double x = 8 + i;
        const double y = 22 - 9 * std::sin(i / 48.0 * 4 * M_PI) * std::exp(-i / 60.0);
        if (i == 0)
            wave.moveTo(x, y);
        else
            wave.lineTo(x, y);
    }
    p.setPen(QPen(kTeal, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(wave);
    return img;
}

}  // namespace echolad::art
