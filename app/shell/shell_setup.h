// SPDX-License-Identifier: GPL-3.0-or-later
// Application-wide set-up shared by the program and its window tests.
// GUI thread, once, right after the QApplication is constructed.
#pragma once

#include <string>

class QApplication;
class QSize;
class QWidget;

namespace echolad {

// Whether the primary screen's scale factor is above 1 and the layout of
// `layout` logical pixels is larger than that screen's available area at
// it. Then the toolkit is to start again at factor 1 (UseUnscaledPixels):
// the window is never scaled by less than a whole factor, and a screen that
// cannot hold it scaled shows it unscaled.
bool ScaledLayoutTooLarge(const QSize& layout);

// Before the toolkit starts (again): one pixel of the layout per pixel of the
// screen, whatever the desktop's density or QT_SCALE_FACTOR say.
void UseUnscaledPixels();

// Title "Эхолад", desktop name, icon, style, the dark palette, and Qt's own
// Russian texts for its standard buttons and dialogs (where installed).
void SetUpApplication(QApplication& app);

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so
// that the close sequence runs (an open recording is finished, the settings
// are saved) when the session ends or the terminal goes. The handler only
// writes a byte to a pipe; the GUI thread does the rest once its loop runs
// (a signal before that waits in the pipe). A second signal ends the program
// at once (status 128 + the signal), after bringing the open recording's
// header up to what its file holds.
//
// InstallTerminationSignals: the handler and the pipe, as early as possible;
// returns the pipe's read end (readable while a signal waits to be handled;
// the driver's opening gives up on it), -1 when no pipe could be made.
// CloseOnTerminationSignals: the window closes when the pipe turns readable
// (installs the handler first when that has not been done).
int InstallTerminationSignals();
void CloseOnTerminationSignals(QWidget& window);

// The directory that holds the executable: where the settings file and the
// recordings directory live.
std::string ProgramDirectory();

}  // namespace echolad
