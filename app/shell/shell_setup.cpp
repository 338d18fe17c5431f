// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/shell_setup.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTranslator>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "assets/artwork.h"
#include "recording/wav_file.h"

namespace echolad {

bool ScaledLayoutTooLarge(const QSize& layout) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || screen->devicePixelRatio() <= 1.0) return false;
    const QSize area = screen->availableGeometry().size();  // logical pixels
    return layout.width() > area.width() || layout.height() > area.height();
}

void UseUnscaledPixels() {
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    qunsetenv("QT_SCALE_FACTOR");
    qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

void SetUpApplication(QApplication& app) {
    QApplication::setApplicationName(QStringLiteral("echolad"));
    // The taskbar text.
    QApplication::setApplicationDisplayName(QStringLiteral("Эхолад"));
    QGuiApplication::setDesktopFileName(QStringLiteral("echolad"));
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) app.setStyle(fusion);

    // Message boxes and menus in the instrument's dark colours.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::WindowText, QColor(0xCE, 0xCB, 0xCE));
    p.setColor(QPalette::Base, QColor(0x10, 0x10, 0x10));
    p.setColor(QPalette::AlternateBase, QColor(0x1A, 0x1A, 0x1A));
    p.setColor(QPalette::Text, QColor(0xCE, 0xCB, 0xCE));
    p.setColor(QPalette::Button, QColor(0x30, 0x30, 0x30));
    p.setColor(QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0));
    p.setColor(QPalette::Highlight, QColor(0x24, 0x62, 0xD6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x20, 0x20, 0x20));
    p.setColor(QPalette::ToolTipText, QColor(0xCE, 0xCB, 0xCE));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x6A, 0x6A, 0x6A));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(0x6A, 0x6A, 0x6A));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x6A, 0x6A, 0x6A));
    QApplication::setPalette(p);

    // The window speaks Russian: so do Qt's own buttons and dialogs, whatever
    // the locale. Without the translations installed they stay English.
    auto* qtTexts = new QTranslator(&app);
    if (qtTexts->load(QStringLiteral("qtbase_ru"),
                      QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qtTexts);
    } else {
        delete qtTexts;
    }

    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        icon.addPixmap(QPixmap::fromImage(art::AppIcon(size)));
    }
    QApplication::setWindowIcon(icon);
}

namespace {
int gSignalPipe[2] = {-1, -1};
// Termination signals received. Lock-free, so async-signal-safe.
std::atomic<int> gTerminationSignals{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnTerminationSignal(int signal) {
    // Relaxed: the handler's own count; nothing is published through it.
    if (gTerminationSignals.fetch_add(1, std::memory_order_relaxed) > 0) {
        // A second signal: the close sequence is waiting on something (a
        // driver that does not stop, a full disk) or has not begun. End now,
        // with the open recording's header counting what reached its file.
        WavFinishHeaderNow();
        ::_exit(128 + signal);
    }
    const char byte = 1;
    // Async-signal-safe: one write to a non-blocking pipe; a full pipe
    // already holds a pending close.
    [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);
}
}  // namespace

int InstallTerminationSignals() {
    if (gSignalPipe[0] >= 0) return gSignalPipe[0];
    if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
    struct sigaction sa {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    return gSignalPipe[0];
}

void CloseOnTerminationSignals(QWidget& window) {
    if (InstallTerminationSignals() < 0) return;
    // A signal that came before the loop ran waits in the pipe: the notifier
    // sees it as soon as the loop looks.
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char buf[16];
        while (::read(gSignalPipe[0], buf, sizeof buf) > 0) {
        }
        window.close();
        // Every event loop of this thread ends, and the program with them.
        QCoreApplication::exit(0);
    });
}

std::string ProgramDirectory() {
    return QCoreApplication::applicationDirPath().toStdString();
}

}  // namespace echolad
