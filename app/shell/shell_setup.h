// Application-wide set-up shared by the program and its window tests.
// GUI thread, once, right after the QApplication is constructed.
#pragma once

#include <string>

class QApplication;

namespace echolad {

// Title "Эхолад", desktop name, icon, style and the dark palette.
void SetUpApplication(QApplication& app);

// The directory that holds the executable: where the settings file and the
// recordings directory live.
std::string ProgramDirectory();

}  // namespace echolad
