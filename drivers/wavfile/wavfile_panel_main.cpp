// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-wavfile-panel SETTINGS-FILE
//
// The WAV-file driver's control panel, run by WavFileDriver::controlPanel as a
// program of its own (the host never links Qt): a file dialog for the WAV file
// to play. The choice is saved as "file=PATH" in SETTINGS-FILE; the other
// lines of the file are kept. Exit status 0 when saved, 1 when cancelled, 2 on
// a failure.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <string_view>

#include "platform/text_file.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) return 2;
    const QString settingsPath = QString::fromLocal8Bit(argv[1]);

    QStringList kept;
    QString current;
    // Read as the driver reads it (platform/text_file.h: no blocking open, a
    // regular file, a size cap); a refused file keeps nothing.
    const echolad::TextFile file = echolad::ReadTextFile(settingsPath.toLocal8Bit().toStdString());
    if (file.status == echolad::TextFileStatus::Read) {
        std::string_view rest = file.text;
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            const QString text =
                QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
            if (text.startsWith("file=")) {
                current = text.mid(5);
            } else {
                kept << text;
            }
        }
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
