// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-wavfile-panel SETTINGS-FILE
//
// The WAV-file driver's control panel, run by WavFileDriver::controlPanel as a
// program of its own (the host never links Qt): a file dialog for the WAV file
// to play. The choice is saved as "file=PATH" in SETTINGS-FILE; the other
// lines of the file are kept. Exit status 0 when saved, 1 when cancelled, 2 on
// a failure.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString settingsPath = QString::fromLocal8Bit(argv[1]);

    QStringList kept;
    QString current;
    QFile in(settingsPath);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream text(&in);
        while (!text.atEnd()) {
            const QString line = text.readLine();
            if (line.startsWith("file=")) {
                current = line.mid(5);
            } else {
                kept << line;
            }
        }
        in.close();
    }
    const QString start = current.isEmpty() ? QString() : QFileInfo(current).absolutePath();
    const QString chosen = QFileDialog::getOpenFileName(
        nullptr, "Файл WAV для воспроизведения", start, "Файлы WAV (*.wav *.WAV);;Все файлы (*)");
    if (chosen.isEmpty()) return 1;

    QSaveFile out(settingsPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return 2;
    QTextStream text(&out);
    text << "file=" << chosen << "\n";
    for (const QString& line : kept) text << line << "\n";
    text.flush();
    return out.commit() ? 0 : 2;
}
