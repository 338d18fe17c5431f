// Program entry: the application object with its title, the main window
// SpectrumForm, and the message loop until the window has closed.
#include <QApplication>
#include <QScreen>

#include "app/shell/shell_setup.h"
#include "app/shell/spectrum_window.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    echolad::SetUpApplication(app);

    const QSize screen = QGuiApplication::primaryScreen()->size();
    echolad::SpectrumWindow window(echolad::ProgramDirectory(),
                                   echolad::ScreenSize{screen.width(), screen.height()});
    echolad::CloseOnTerminationSignals(window);
    window.show();
    return QApplication::exec();
}
