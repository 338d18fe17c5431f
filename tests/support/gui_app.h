// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI tests' environment: the one QApplication of a test binary, made on
// first use and kept to the end, and the window over a portable folder of the
// test's own. Header only; links the shell. GUI thread.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "app/form/spectrum_form.h"
#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"

namespace echolad::test {

// The test binary's application; with programSetUp (the first call decides)
// it is set up as the program sets up its own (SetUpApplication: name, icon,
// translations, fonts).
inline QApplication& TestApplication(bool programSetUp = true) {
    static int argc = 1;
    static char name[] = "echolad_gui_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        return a;
    }();
    static const bool setUp = [&] {
        if (programSetUp) SetUpApplication(*app);
        return programSetUp;
    }();
    (void)setUp;
    return *app;
}

// Puts the file "portable" into dir: a window given it as its executable's
// folder reads and saves its settings there, never the user's own.
inline bool MakePortable(const QTemporaryDir& dir) {
    QFile marker(dir.filePath(QStringLiteral("portable")));
    return dir.isValid() && marker.open(QIODevice::WriteOnly);
}

// The window over dir (made portable first), shown, its first events handled.
inline std::unique_ptr<SpectrumWindow> ShowWindow(const QTemporaryDir& dir, ScreenSize screen) {
    MakePortable(dir);
    auto window = std::make_unique<SpectrumWindow>(dir.path().toStdString(), screen);
    window->show();
    QCoreApplication::processEvents();
    return window;
}

}  // namespace echolad::test
