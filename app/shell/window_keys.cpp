// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/window_keys.h"

#include <QBuffer>
#include <QDir>
#include <QKeySequence>
#include <QMessageBox>
#include <QPixmap>
#include <QShortcut>

#include <cstdio>
#include <functional>

#include "app/form/recording_commands.h"
#include "app/shell/screen_fit.h"
#include "platform/replace_file.h"
#include "shared_state/channel_count.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

void ShowKeysHelp(QWidget& window) {
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("KeysHelp"));
    if (box == nullptr) {
        box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("Эхолад: клавиши"),
                              KeysHelpText(), QMessageBox::Close, &window);
        box->setObjectName(QStringLiteral("KeysHelp"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
    }
    // Shown above the window; the window manager decides about the focus, so
    // the window's own keys keep working while the help is open.
    box->show();
    box->raise();
}

void SavePicture(QWidget& window, const WindowKeyActions& actions) {
    QString error;
    const QString path = SaveWindowPicture(window, QString::fromStdString(RecordsDir), &error);
    if (path.isEmpty()) {
        actions.showError(error.toStdString());
        return;
    }
    std::printf("echolad: picture saved: %s\n", path.toLocal8Bit().constData());
    std::fflush(stdout);
}

void AddKey(QWidget& window, const QKeySequence& keys, std::function<void()> action) {
    auto* shortcut = new QShortcut(keys, &window);
    shortcut->setContext(Qt::WindowShortcut);
    shortcut->setAutoRepeat(false);
    QObject::connect(shortcut, &QShortcut::activated, &window, std::move(action));
}

struct Tip {
    const char* name;
    const char* text;
};

// One line each, in the captions' language.
constexpr Tip kTips[] = {
    {"sbASIO", "Захват звука с выбранного драйвера: включить или выключить"},
    {"sbFrame", "Записать последние 1048575 отсчётов каналов в «Фрагмент.wav»"},
    {"sbRecord", "Запись в файл WAV: выбранный канал или все восемь"},
    {"sbDriver", "Собственные настройки выбранного драйвера"},
    {"sbX100", "Умножить усиление на 100"},
    {"sbSpectrum", "Нажата — спектрограмма, отжата — осциллограмма"},
    {"sbPause", "Остановить картинки, захват идёт дальше (Пробел)"},
    {"sbChannelAll", "Показывать и записывать все восемь каналов"},
    {"sbDrawPhase", "Фазовые круги каналов: показать или скрыть"},
    {"sbRealTime", "Часы синхронизации: часы звуковой карты против часов компьютера"},
    {"sbClose", "Закрыть окно, настройки сохраняются (Ctrl+Q)"},
    {"sbReset", "Начать сравнение часов заново"},
    {"SensorBar", "Усиление изображения; правая кнопка — усиление 1"},
    {"MasBar", "Растяжка осциллограммы; правая кнопка — сброс"},
    {"CenterBar", "Смещение осциллограммы; правая кнопка — сброс"},
    {"DriverCombo", "Источник сигнала: генератор, сервер JACK или файл WAV"},
    {"ImageSpectrum", "Спектрограмма или осциллограмма; правая кнопка — окно анализа"},
    {"ImageSpAmp", "Амплитудный спектр в дБ; правая кнопка — окно анализа"},
    {"ImageClockFace", "Часы звуковой карты (красная стрелка) и компьютера (зелёная)"},
};

void SetTip(QWidget& window, const QString& name, const QString& text) {
    if (auto* w = window.findChild<QWidget*>(name)) w->setToolTip(text);
}

}  // namespace

void InstallWindowKeys(QWidget& window, WindowKeyActions actions) {
    AddKey(window, QKeySequence(Qt::Key_Space), [actions] { actions.click(Button::sbPause); });
    AddKey(window, QKeySequence(Qt::CTRL | Qt::Key_Q),
           [actions] { actions.click(Button::sbClose); });
    AddKey(window, QKeySequence(Qt::CTRL | Qt::Key_S),
           [&window, actions] { SavePicture(window, actions); });
    AddKey(window, QKeySequence(Qt::Key_F1), [&window] { ShowKeysHelp(window); });
    AddKey(window, QKeySequence(Qt::Key_Question), [&window] { ShowKeysHelp(window); });
}

void SetControlToolTips(QWidget& window) {
    for (const Tip& tip : kTips)
        SetTip(window, QString::fromLatin1(tip.name), QString::fromUtf8(tip.text));
    for (int k = 1; k <= kChannelCount; ++k) {
        SetTip(window, QStringLiteral("sbChannel%1").arg(k),
               QStringLiteral("Показывать и записывать канал %1").arg(k));
        SetTip(window, QStringLiteral("sbMute%1").arg(k),
               QStringLiteral("Заглушить канал %1 для анализа, индикаторов и записи").arg(k));
        SetTip(window, QStringLiteral("PaintBox%1").arg(k),
               QStringLiteral("Фаза канала %1 относительно опорного; щелчок — сделать опорным")
                   .arg(k));
        SetTip(window, QStringLiteral("LedDisplay%1").arg(k),
               QStringLiteral("Пиковый уровень канала %1, дБ от полной шкалы").arg(k));
    }
}

QString KeysHelpText() {
    return QStringLiteral(
        "Пробел — «Пауза»: остановить картинки, захват идёт дальше\n"
        "Ctrl+S — сохранить картинку окна (PNG) рядом с записями\n"
        "Ctrl+Q — закрыть окно, как «Закрыть»\n"
        "F1 или ? — эта справка\n"
        "Стрелки, Page Up, Page Down, Home, End — двигать полосу, по которой щёлкнули\n"
        "Правая кнопка на спектре — окно анализа; на полосе — сброс");
}

QString SaveWindowPicture(QWidget& window, const QString& directory, QString* error) {
    if (directory.isEmpty()) {
        *error = QStringLiteral("Нет папки записей");
        return {};
    }
    QDir().mkpath(directory);
    const QString path =
        directory + QString::fromStdString(RecordingFileName()) + QStringLiteral(".png");
    // The widgets paint into the picture at the layout's logical size, all
    // of it even where the window shows only part of it.
    const QPixmap picture = LayoutWidget(window).grab();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A new file put over the name: a link planted there is replaced, never
    // followed.
    if (!picture.save(&buffer, "PNG") ||
        ReplaceFileContent(path.toStdString(), png.constData(),
                           static_cast<std::size_t>(png.size())) != 0) {
        *error = QStringLiteral("Не удалось сохранить картинку %1").arg(path);
        return {};
    }
    return path;
}

}  // namespace echolad
