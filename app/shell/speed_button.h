// SPDX-License-Identifier: GPL-3.0-or-later
// A speed button: no caption of its own, a face picture strip of four states
// (up, disabled, down while pressed, held down) in which the label is painted.
// The group behaviour (toggle, radio group, push) is the form's: the button
// only reports a click and shows the down state it is given.
//
// Threads: GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

namespace echolad {

class SpeedButton : public QWidget {
    Q_OBJECT
  public:
    // faces: kFaceCount faces of width() x height() side by side.
    SpeedButton(QWidget* parent, const QString& name, const QRect& place, QImage faces);

    bool IsDown() const { return down_; }
    // Compare-and-set; repaints only on a change.
    void SetDown(bool down);
    void SetShown(bool shown);
    void SetActive(bool enabled);

    // Index of the face shown now: 0 up, 1 disabled, 2 down (pressed), 3 held down.
    int FaceIndex() const;
    QSize sizeHint() const override { return size(); }

  signals:
    void clicked();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void changeEvent(QEvent*) override;

  private:
    QImage faces_;
    bool down_ = false;
    bool pressed_ = false;  // left button held on the button
    bool inside_ = false;   // and the pointer over it
};

}  // namespace echolad
