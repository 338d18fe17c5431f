// Program entry: the application object with its title, the main window
// SpectrumForm, and the message loop until the window has closed.
#include <QApplication>
#include <QScreen>

#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"

int main(int argc, char** argv) {
    // The layout is in screen pixels and is not scaled for the screen's
    // resolution; a user's own setting of the variable still wins.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) {
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
    QApplication app(argc, argv);
    echolad::SetUpApplication(app);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    echolad::SpectrumWindow window(echolad::ProgramDirectory(),
                                   echolad::ScreenSize{screen.width(), screen.height()});
    echolad::CloseOnTerminationSignals(window);
    window.show();
    return QApplication::exec();
}
