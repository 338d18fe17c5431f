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
// are saved) when the session ends or the terminal goes. The handler only
// writes a byte to a pipe; the GUI thread does the rest.
void CloseOnTerminationSignals(QWidget& window);

// The directory that holds the executable: where the settings file and the
// recordings directory live.
std::string ProgramDirectory();

}  // namespace echolad
