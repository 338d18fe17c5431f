// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-jack-panel SETTINGS-FILE CLIENT-NAME
//
// The JACK driver's control panel, run by JackDriver::controlPanel as a
// program of its own (the host never links Qt). It shows one choice per input
// CLIENT-NAME:in_1..in_8 among the server's output ports, with what each input
// is connected to now beside it, saves the choice into
// SETTINGS-FILE ("in_K=PORT" lines) and applies it at once with a JACK client
// of its own. Exit status 0 when saved, 1 when cancelled, 2 on a failure.
#include <jack/jack.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QStringList>
#include <QTextStream>
#include <QVBoxLayout>
#include <map>
#include <string>
#include <vector>

#include "capture/driver_interface.h"
#include "platform/key_value_file.h"

namespace {

constexpr int kInputs = echolad::kDriverInputs;
const char* const kAutomatic = "(автоматически)";
const char* const kNone = "(не подключать)";
// The places of the two fixed entries in each input's list of sources.
constexpr int kAutomaticIndex = 0;
constexpr int kNoneIndex = 1;

// The panel's exit statuses.
constexpr int kExitSaved = 0;
constexpr int kExitCancelled = 1;
constexpr int kExitFailed = 2;

std::vector<std::string> PortList(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) names.emplace_back(ports[i]);
    if (ports != nullptr) jack_free(ports);
    return names;
}

// The saved choice per input: absent (automatic), empty (none) or a port.
// The file is read as the driver reads it (platform/key_value_file.h); the
// last line of an input wins.
std::map<int, QString> ReadSavedChoices(const QString& settingsPath) {
    std::map<int, QString> saved;
    const echolad::KeyValueLines lines =
        echolad::ReadKeyValueFile(settingsPath.toLocal8Bit().toStdString());
    for (int k = 0; k < kInputs; ++k) {
        const auto range = lines.equal_range("in_" + std::to_string(k + 1));
        for (auto it = range.first; it != range.second; ++it)
            saved[k] = QString::fromStdString(it->second);
    }
    return saved;
}

// One input's list: automatic, none, then every source port, showing the
// saved choice (a saved port the server does not have now is kept).
QComboBox* SourceChoice(const std::vector<std::string>& sources,
                        const std::map<int, QString>& saved, int input) {
    auto* choice = new QComboBox;
    choice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    choice->addItem(kAutomatic);
    choice->addItem(kNone);
    for (const auto& s : sources) choice->addItem(QString::fromStdString(s));
    const auto it = saved.find(input);
    if (it == saved.end()) return choice;
    const int index = it->second.isEmpty() ? kNoneIndex : choice->findText(it->second);
    if (index >= 0) {
        choice->setCurrentIndex(index);
    } else {
        choice->addItem(it->second);
        choice->setCurrentIndex(choice->count() - 1);
    }
    return choice;
}

// What an input is connected to now, as the row shows it beside the choice:
// the saved choice may differ (a connection made elsewhere, or "automatic").
QString LiveConnections(jack_client_t* client, const std::string& driverClient, int input) {
    const std::string mine = driverClient + ":in_" + std::to_string(input + 1);
    jack_port_t* handle = jack_port_by_name(client, mine.c_str());
    if (handle == nullptr) return "сейчас: нет входа";
    QStringList names;
    if (const char** current = jack_port_get_all_connections(client, handle)) {
        for (int i = 0; current[i] != nullptr; ++i) names << QString::fromStdString(current[i]);
        jack_free(current);
    }
    return names.isEmpty() ? QString("сейчас: не подключён") : "сейчас: " + names.join(", ");
}

// The input takes exactly the chosen source (none for an empty port).
void Connect(jack_client_t* client, const std::string& driverClient, int input,
             const QString& port) {
    const std::string mine = driverClient + ":in_" + std::to_string(input + 1);
    jack_port_t* handle = jack_port_by_name(client, mine.c_str());
    if (handle == nullptr) return;
    if (const char** current = jack_port_get_all_connections(client, handle)) {
        for (int i = 0; current[i] != nullptr; ++i)
            jack_disconnect(client, current[i], mine.c_str());
        jack_free(current);
    }
    if (!port.isEmpty()) jack_connect(client, port.toStdString().c_str(), mine.c_str());
}

// Saves every input's choice ("in_K=PORT"; automatic inputs get no line) and
// applies it at once. False when the file cannot be written.
bool SaveAndApply(const QString& settingsPath, jack_client_t* client,
                  const std::string& driverClient, QComboBox* const (&choice)[kInputs]) {
    QSaveFile out(settingsPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    QTextStream text(&out);
    text << "# Sources of the JACK driver's inputs: in_K=PORT; in_K= leaves the input "
            "unconnected.\n";
    for (int k = 0; k < kInputs; ++k) {
        const int index = choice[k]->currentIndex();
        if (index == kAutomaticIndex) continue;
        const QString port = index == kNoneIndex ? QString() : choice[k]->currentText();
        text << "in_" << (k + 1) << "=" << port << "\n";
        Connect(client, driverClient, k, port);
    }
    text.flush();
    return out.commit();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) return kExitFailed;
    const QString settingsPath = QString::fromLocal8Bit(argv[1]);
    const std::string driverClient = argv[2];

    jack_status_t status{};
    jack_client_t* client = jack_client_open("echolad-panel", JackNoStartServer, &status);
    if (client == nullptr) {
        QMessageBox::warning(nullptr, "JACK", "Сервер JACK не отвечает.");
        return kExitFailed;
    }

    QDialog dialog;
    dialog.setWindowTitle("JACK: подключение входов");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addWidget(new QLabel("Источник каждого входа:"));
    layout->addLayout(form);
    const std::vector<std::string> sources = PortList(client, JackPortIsOutput);
    const std::map<int, QString> saved = ReadSavedChoices(settingsPath);
    QComboBox* choice[kInputs];
    for (int k = 0; k < kInputs; ++k) {
        choice[k] = SourceChoice(sources, saved, k);
        auto* row = new QHBoxLayout;
        row->addWidget(choice[k]);
        auto* live = new QLabel(LiveConnections(client, driverClient, k));
        live->setObjectName(QString("live_in_%1").arg(k + 1));
        row->addWidget(live);
        form->addRow(QString("in_%1").arg(k + 1), row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Подключить");
    buttons->button(QDialogButtonBox::Cancel)->setText("Отмена");
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);

    int result = kExitCancelled;
    if (dialog.exec() == QDialog::Accepted)
        result =
            SaveAndApply(settingsPath, client, driverClient, choice) ? kExitSaved : kExitFailed;
    jack_client_close(client);
    return result;
}
