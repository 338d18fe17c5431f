// SPDX-License-Identifier: GPL-3.0-or-later
// The range bar of the control panel: a flat gauge with arrow buttons at both
// ends, a patterned track and a handle with a grip. It shows the position it
// is given; every user action is reported, never applied here, so that the
// form clamps the position and runs its change handler:
//   - mouseDown(button) first, for every press (the form's mouse-down
//     handler: focus, right-click reset);
//   - then positionRequested(p) for what the press, a drag, an arrow, the
//     wheel or a key asks for: arrows and keys step by 1, a click on the track
//     pages by 10 towards the pointer, repeating while held.
//
// Threads: GUI thread only.
#pragma once

#include <QTimer>
#include <QWidget>

namespace echolad {

class RangeBar : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kPageStep = 10;
    static constexpr int kSmallStep = 1;

    RangeBar(QWidget* parent, const QString& name, const QRect& place, int min, int max,
             int position);

    int Min() const { return min_; }
    int Max() const { return max_; }
    int Position() const { return position_; }
    // Compare-and-set of what the bar shows; repaints only on a change.
    void SetState(int min, int max, int position);
    void SetShown(bool shown);
    void SetActive(bool enabled);

    // Geometry, public for the tests: the track between the arrows and the
    // handle's rectangle at the shown position.
    QRect TrackRect() const;
    QRect HandleRect() const;
    // The position whose handle centre lies at x (clamped).
    int PositionAt(int x) const;

  signals:
    void mouseDown(Qt::MouseButton button);
    void positionRequested(int position);

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

  private:
    enum class Hold { None, Handle, LeftArrow, RightArrow, PageDown, PageUp };
    void Step();
    int ArrowWidth() const { return height(); }
    int HandleWidth() const { return height(); }

    int min_, max_, position_;
    Hold hold_ = Hold::None;
    int grabOffset_ = 0;  // pointer x minus handle left, while dragging
    int pageTarget_ = 0;  // the position under the pointer while paging
    QTimer repeat_;
};

}  // namespace echolad
