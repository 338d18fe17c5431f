// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's keys, its controls' tooltips and the saved picture.
//
//   Space    "Пауза" (as a click on sbPause)
//   Ctrl+S   the window's picture as PNG in the recordings folder, named like
//            a recording ("202403051407093.png")
//   Ctrl+Q   close (as a click on "Закрыть")
//   F1, ?    a short help with the keys (a window of its own, not modal)
// The range bars take the arrows, Page Up/Down, Home and End themselves while
// they have the focus.
//
// Threads: GUI thread only.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "app/form/spectrum_form.h"

class QWidget;

namespace echolad {

// What the keys do to the window that has them.
struct WindowKeyActions {
    std::function<void(Button)> click;                  // as a mouse click on the button
    std::function<void(const std::string&)> showError;  // the standard error box
};

// Adds the keys to the window. Call once, from its constructor.
void InstallWindowKeys(QWidget& window, WindowKeyActions actions);

// Gives every control of the window (found by its name) its one-line tooltip.
void SetControlToolTips(QWidget& window);

// The text of the keys' help.
QString KeysHelpText();

// Saves the window's picture into directory (ending in '/'); returns the
// file's path, or an empty text with *error set.
QString SaveWindowPicture(QWidget& window, const QString& directory, QString* error);

}  // namespace echolad
