// echolad-jack-panel SETTINGS-FILE CLIENT-NAME
//
// The JACK driver's control panel, run by JackDriver::controlPanel as a
// program of its own (the host never links Qt). It shows one choice per input
// CLIENT-NAME:in_1..in_8 among the server's output ports, saves the choice into
// SETTINGS-FILE ("in_K=PORT" lines) and applies it at once with a JACK client
// of its own. Exit status 0 when saved, 1 when cancelled, 2 on a failure.
#include <jack/jack.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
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

namespace {

constexpr int kInputs = 8;
const char* const kAutomatic = "(автоматически)";
const char* const kNone = "(не подключать)";

std::vector<std::string> PortList(jack_client_t* client, unsigned long flags) {
    std::vector<std::string> names;
    const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags);
    for (int i = 0; ports != nullptr && ports[i] != nullptr; ++i) names.emplace_back(ports[i]);
    if (ports != nullptr) jack_free(ports);
    return names;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString settingsPath = QString::fromLocal8Bit(argv[1]);
    const std::string driverClient = argv[2];

    jack_status_t status{};
    jack_client_t* client = jack_client_open("echolad-panel", JackNoStartServer, &status);
    if (client == nullptr) {
        QMessageBox::warning(nullptr, "JACK", "Сервер JACK не отвечает.");
        return 2;
    }

    // Saved choice per input: absent (automatic), empty (none) or a port.
    std::map<int, QString> saved;
    QFile in(settingsPath);
    if (in.open(QIODevice::ReadOnly | QIODevice::Text)) {
        QTextStream text(&in);
        while (!text.atEnd()) {
            const QString line = text.readLine();
            for (int k = 0; k < kInputs; ++k) {
                const QString key = QString("in_%1=").arg(k + 1);
                if (line.startsWith(key)) saved[k] = line.mid(key.size());
            }
        }
    }

    QDialog dialog;
    dialog.setWindowTitle("JACK: подключение входов");
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    layout->addWidget(new QLabel("Источник каждого входа:"));
    layout->addLayout(form);
    const std::vector<std::string> sources = PortList(client, JackPortIsOutput);
    QComboBox* choice[kInputs];
    for (int k = 0; k < kInputs; ++k) {
        choice[k] = new QComboBox;
        choice[k]->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        choice[k]->addItem(kAutomatic);
        choice[k]->addItem(kNone);
        for (const auto& s : sources) choice[k]->addItem(QString::fromStdString(s));
        if (auto it = saved.find(k); it != saved.end()) {
            const int index = it->second.isEmpty() ? 1 : choice[k]->findText(it->second);
            if (index >= 0) {
                choice[k]->setCurrentIndex(index);
            } else {  // a saved port the server does not have now: keep it
                choice[k]->addItem(it->second);
                choice[k]->setCurrentIndex(choice[k]->count() - 1);
            }
        }
        form->addRow(QString("in_%1").arg(k + 1), choice[k]);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setText("Подключить");
    buttons->button(QDialogButtonBox::Cancel)->setText("Отмена");
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        jack_client_close(client);
        return 1;
    }

    QSaveFile out(settingsPath);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Text)) {
        jack_client_close(client);
        return 2;
    }
    QTextStream text(&out);
    text << "# Sources of the JACK driver's inputs: in_K=PORT; in_K= leaves the input "
            "unconnected.\n";
    for (int k = 0; k < kInputs; ++k) {
        const int index = choice[k]->currentIndex();
        if (index == 0) continue;
        const QString port = index == 1 ? QString() : choice[k]->currentText();
        text << "in_" << (k + 1) << "=" << port << "\n";

        // Apply now: the input takes exactly the chosen source.
        const std::string mine = driverClient + ":in_" + std::to_string(k + 1);
        jack_port_t* port_handle = jack_port_by_name(client, mine.c_str());
        if (port_handle == nullptr) continue;
        if (const char** current = jack_port_get_all_connections(client, port_handle)) {
            for (int i = 0; current[i] != nullptr; ++i)
                jack_disconnect(client, current[i], mine.c_str());
            jack_free(current);
        }
        if (!port.isEmpty()) jack_connect(client, port.toStdString().c_str(), mine.c_str());
    }
    text.flush();
    const bool saved_ok = out.commit();
    jack_client_close(client);
    return saved_ok ? 0 : 2;
}
