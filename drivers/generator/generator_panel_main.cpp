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
#include <sstream>

#include "drivers/generator/generator.h"

namespace gen = echolad::generator;

namespace {

QDoubleSpinBox* Number(double value, double min, double max, int decimals) {
    auto* box = new QDoubleSpinBox;
    box->setRange(min, max);
    box->setDecimals(decimals);
    box->setValue(value);
    return box;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool accept = argc == 3 && std::string(argv[2]) == "--accept";
    if (argc != 2 && !accept) return 2;
    const std::string path = argv[1];
    gen::GeneratorSettings s;
    {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        s = gen::SettingsFromText(text.str());
    }

    QDialog dialog;
    dialog.setWindowTitle(QString::fromUtf8("Генератор сигналов"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    auto* rate = new QComboBox;
    for (int r : {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000})
        rate->addItem(QString::number(r), r);
    rate->setCurrentIndex(std::max(0, rate->findData(s.sampleRate)));
    auto* size = new QSpinBox;
    size->setRange(gen::kMinBufferSize, gen::kMaxBufferSize);
    size->setSingleStep(gen::kBufferGranularity);
    size->setValue(s.bufferSize);
    auto* common = Number(s.commonFrequency, 1.0, 96000.0, 1);
    auto* sweepFrom = Number(s.sweepStart, 1.0, 96000.0, 1);
    auto* sweepTo = Number(s.sweepEnd, 1.0, 96000.0, 1);
    auto* sweepTime = Number(s.sweepSeconds, 0.1, 3600.0, 1);
    form->addRow(QString::fromUtf8("Частота дискретизации, Гц"), rate);
    form->addRow(QString::fromUtf8("Буфер, отсчётов (шаг 64)"), size);
    form->addRow(QString::fromUtf8("Общий тон, Гц"), common);
    form->addRow(QString::fromUtf8("Развёртка от, Гц"), sweepFrom);
    form->addRow(QString::fromUtf8("Развёртка до, Гц"), sweepTo);
    form->addRow(QString::fromUtf8("Период развёртки, с"), sweepTime);
    layout->addLayout(form);

    const QStringList headers{QString::fromUtf8("Общий тон"), QString::fromUtf8("Сдвиг, °"),
                              QString::fromUtf8("Тон, Гц"),   QString::fromUtf8("Тон"),
                              QString::fromUtf8("Шум, дБ"),   QString::fromUtf8("Развёртка")};
    auto* table = new QTableWidget(8, headers.size());
    table->setHorizontalHeaderLabels(headers);
    for (int k = 0; k < 8; ++k) {
        table->setVerticalHeaderItem(k, new QTableWidgetItem(QString::number(k + 1)));
        const gen::ChannelSignal& c = s.channels[k];
        table->setCellWidget(k, 0, Number(c.commonAmplitude, 0.0, 1.0, 4));
        table->setCellWidget(k, 1, Number(c.commonPhaseDegrees, -360.0, 360.0, 1));
        table->setCellWidget(k, 2, Number(c.toneFrequency, 0.0, 96000.0, 1));
        table->setCellWidget(k, 3, Number(c.toneAmplitude, 0.0, 1.0, 4));
        table->setCellWidget(k, 4, Number(c.noiseDbfs, -200.0, 0.0, 1));
        table->setCellWidget(k, 5, Number(c.sweepAmplitude, 0.0, 1.0, 4));
    }
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    layout->addWidget(new QLabel(QString::fromUtf8("Сигналы каналов (амплитуды от 0 до 1)")));
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(720, 520);
    if (accept) QTimer::singleShot(0, &dialog, &QDialog::accept);
    if (dialog.exec() != QDialog::Accepted) return 1;

    s.sampleRate = rate->currentData().toInt();
    s.bufferSize = size->value() / gen::kBufferGranularity * gen::kBufferGranularity;
    s.commonFrequency = common->value();
    s.sweepStart = sweepFrom->value();
    s.sweepEnd = sweepTo->value();
    s.sweepSeconds = sweepTime->value();
    auto value = [&](int row, int column) {
        return static_cast<QDoubleSpinBox*>(table->cellWidget(row, column))->value();
    };
    for (int k = 0; k < 8; ++k) {
        gen::ChannelSignal& c = s.channels[k];
        c.commonAmplitude = value(k, 0);
        c.commonPhaseDegrees = value(k, 1);
        c.toneFrequency = value(k, 2);
        c.toneAmplitude = value(k, 3);
        c.noiseDbfs = value(k, 4);
        c.sweepAmplitude = value(k, 5);
    }
    std::ofstream out(path, std::ios::trunc);
    out << gen::SettingsToText(gen::Confined(s));
    return out ? 0 : 2;
}
