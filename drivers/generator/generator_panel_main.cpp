// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-generator-panel: the signal generator's control panel, a program
// of its own so that the driver module links no widget toolkit. Usage:
//   echolad-generator-panel <settings file>
// Shows the file's settings (rate, buffer size, each channel's signals);
// OK writes them back and exits 0, Cancel exits 1, a bad call exits 2.
// Tests add "--accept": the dialog is accepted as soon as it is shown.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <fstream>

#include "drivers/generator/generator.h"
#include "platform/text_file.h"

namespace gen = echolad::generator;

namespace {

// The panel's exit statuses.
constexpr int kExitSaved = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailed = 2;

// The columns of the channel table, in the order of its headers.
enum Column {
    kCommonAmplitude,
    kCommonPhase,
    kToneFrequency,
    kToneAmplitude,
    kNoiseDbfs,
    kSweepAmplitude,
    kColumnCount
};

QDoubleSpinBox* Number(double value, double min, double max, int decimals) {
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setValue(value);
    return box;
}

// Read as the driver reads it (platform/text_file.h); defaults when refused.
gen::GeneratorSettings ReadSettings(const std::string& path) {
    const echolad::TextFile file = echolad::ReadTextFile(path);
    return gen::SettingsFromText(file.status == echolad::TextFileStatus::Read ? file.text
                                                                              : std::string());
}

// The editors of the settings common to every channel.
struct CommonEditors {
    QComboBox* rate = nullptr;
    QSpinBox* bufferSize = nullptr;
    QDoubleSpinBox* commonFrequency = nullptr;
    QDoubleSpinBox* sweepStart = nullptr;
    QDoubleSpinBox* sweepEnd = nullptr;
    QDoubleSpinBox* sweepSeconds = nullptr;
};

QFormLayout* CommonRows(const gen::GeneratorSettings& s, CommonEditors& e) {
    e.rate = new QComboBox;
    for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        e.rate->addItem(QString::number(r), r);
    e.rate->setCurrentIndex(std::max(0, e.rate->findData(s.sampleRate)));
    e.bufferSize = new QSpinBox;
    e.bufferSize->setRange(gen::kMinBufferSize, gen::kMaxBufferSize);
    e.bufferSize->setSingleStep(gen::kBufferGranularity);
    e.bufferSize->setValue(s.bufferSize);
    e.commonFrequency = Number(s.commonFrequency, 1.0, 96000.0, 1);
    e.sweepStart = Number(s.sweepStart, 1.0, 96000.0, 1);
    e.sweepEnd = Number(s.sweepEnd, 1.0, 96000.0, 1);
    e.sweepSeconds = Number(s.sweepSeconds, 0.1, 3600.0, 1);
    auto* form = new QFormLayout;
    form->addRow(QString::fromUtf8("Частота дискретизации, Гц"), e.rate);
    form->addRow(QString::fromUtf8("Буфер, отсчётов (шаг 64)"), e.bufferSize);
    form->addRow(QString::fromUtf8("Общий тон, Гц"), e.commonFrequency);
    form->addRow(QString::fromUtf8("Развёртка от, Гц"), e.sweepStart);
    form->addRow(QString::fromUtf8("Развёртка до, Гц"), e.sweepEnd);
    form->addRow(QString::fromUtf8("Период развёртки, с"), e.sweepSeconds);
    return form;
}

// One row per channel, one spin box per signal value.
QTableWidget* ChannelTable(const gen::GeneratorSettings& s) {
    const QStringList headers{QString::fromUtf8("Общий тон"), QString::fromUtf8("Сдвиг, °"),
                              QString::fromUtf8("Тон, Гц"),   QString::fromUtf8("Тон"),
                              QString::fromUtf8("Шум, дБ"),   QString::fromUtf8("Развёртка")};
    auto* table = new QTableWidget(gen::kGeneratorChannels, kColumnCount);
    table->setHorizontalHeaderLabels(headers);
    for (int k = 0; k < gen::kGeneratorChannels; ++k) {
        table->setVerticalHeaderItem(k, new QTableWidgetItem(QString::number(k + 1)));
        const gen::ChannelSignal& c = s.channels[k];
        table->setCellWidget(k, kCommonAmplitude, Number(c.commonAmplitude, 0.0, 1.0, 4));
        table->setCellWidget(k, kCommonPhase, Number(c.commonPhaseDegrees, -360.0, 360.0, 1));
        table->setCellWidget(k, kToneFrequency, Number(c.toneFrequency, 0.0, 96000.0, 1));
        table->setCellWidget(k, kToneAmplitude, Number(c.toneAmplitude, 0.0, 1.0, 4));
        table->setCellWidget(k, kNoiseDbfs, Number(c.noiseDbfs, -200.0, 0.0, 1));
        table->setCellWidget(k, kSweepAmplitude, Number(c.sweepAmplitude, 0.0, 1.0, 4));
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    return table;
}

// The settings as the editors show them.
gen::GeneratorSettings EditedSettings(gen::GeneratorSettings s, const CommonEditors& e,
                                      const QTableWidget& table) {
    s.sampleRate = e.rate->currentData().toInt();
    s.bufferSize = e.bufferSize->value() / gen::kBufferGranularity * gen::kBufferGranularity;
    s.commonFrequency = e.commonFrequency->value();
    s.sweepStart = e.sweepStart->value();
    s.sweepEnd = e.sweepEnd->value();
    s.sweepSeconds = e.sweepSeconds->value();
    auto value = [&](int row, Column column) {
        return static_cast<QDoubleSpinBox*>(table.cellWidget(row, column))->value();
    };
    for (int k = 0; k < gen::kGeneratorChannels; ++k) {
        gen::ChannelSignal& c = s.channels[k];
        c.commonAmplitude = value(k, kCommonAmplitude);
        c.commonPhaseDegrees = value(k, kCommonPhase);
        c.toneFrequency = value(k, kToneFrequency);
        c.toneAmplitude = value(k, kToneAmplitude);
        c.noiseDbfs = value(k, kNoiseDbfs);
        c.sweepAmplitude = value(k, kSweepAmplitude);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool accept = argc == 3 && std::string(argv[2]) == "--accept";
    if (argc != 2 && !accept) return kExitFailed;
    const std::string path = argv[1];
    const gen::GeneratorSettings s = ReadSettings(path);

    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8("Генератор сигналов"));
    auto* layout = new QVBoxLayout(&dialog);
    CommonEditors editors;
    layout->addLayout(CommonRows(s, editors));
    QTableWidget* table = ChannelTable(s);
    layout->addWidget(new QLabel(QString::fromUtf8("Сигналы каналов (амплитуды от 0 до 1)")));
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(720, 520);
    if (accept) QTimer::singleShot(0, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted) return kExitCancelled;

    std::ofstream out(path, std::ios::trunc);
    out << gen::SettingsToText(gen::Confined(EditedSettings(s, editors, *table)));
    return out ? kExitSaved : kExitFailed;
}
