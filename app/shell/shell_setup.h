// SPDX-License-Identifier: GPL-3.0-or-later
// Application-wide set-up shared by the program and its window tests.
// GUI thread, once, right after the QApplication is constructed.
#pragma once

#include <string>

class QApplication;
class QWidget;

namespace echolad {

// Title "Эхолад", desktop name, icon, style and the dark palette.
void SetUpApplication(QApplication& app);

// SIGTERM, SIGINT and SIGHUP close the window as its close button does, so
// that the close sequence runs (an open recording is finished, the settings
// are saved) when the session ends or the terminal goes; a message box that
// happens to be open does not hold the program. The handler only writes a
// byte to a pipe; the GUI thread does the rest. A second signal ends the
// program at once (status 128 + the signal), after bringing the open
// recording's header up to what its file holds.
void CloseOnTerminationSignals(QWidget& window);

// The directory that holds the executable: where the settings file and the
// recordings directory live.
std::string ProgramDirectory();

}  // namespace echolad
