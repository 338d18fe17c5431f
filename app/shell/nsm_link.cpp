// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/shell/nsm_link.h"

#include <QSocketNotifier>

#include <cstdio>

#include "app/session/nsm_client.h"
#include "app/shell/spectrum_window.h"
#include "app/start/start_driver.h"

namespace echolad {

namespace {

// The driver a first open in a session selects and connects.
constexpr char kSessionDriverName[] = "JACK";

}  // namespace

NsmLink::NsmLink(NsmClient& client, SpectrumWindow& window, std::string program)
    : client_(client), window_(window), program_(std::move(program)) {
    notifier_ = new QSocketNotifier(client_.Fd(), QSocketNotifier::Read, &window_);
    QObject::connect(notifier_, &QSocketNotifier::activated, &window_, [this] { Poll(); });
}

NsmLink::~NsmLink() {
    delete notifier_;
}

void NsmLink::Log(const std::string& line) const {
    std::fprintf(stderr, "%s: NSM: %s\n", program_.c_str(), line.c_str());
}

void NsmLink::Poll() {
    for (const NsmMessage& message : client_.Receive(0)) {
        switch (message.kind) {
            case NsmMessage::Kind::Open:
                Open(message);
                break;
            case NsmMessage::Kind::Save:
                Save();
                break;
            case NsmMessage::Kind::SessionLoaded:
                Log("the session is loaded");
                break;
            default:
                break;
        }
    }
}

void NsmLink::Open(const NsmMessage& message) {
    Log("open \"" + message.path + "\" as \"" + message.clientId + "\" (" + message.displayName +
        ")");
    TSpectrumForm& form = window_.Form();
    const bool shown = form.Model().windowVisible;
    const TSpectrumForm::SessionOpen opened =
        form.OpenSessionFolder(message.path, message.clientId);
    if (!opened.error.empty()) {
        Log("error " + std::to_string(kNsmErrCreateFailed) + ": " + opened.error);
        client_.Error(kNsmOpenPath, kNsmErrCreateFailed, opened.error);
        return;
    }
    firstOpen_ = opened.firstOpen;
    if (!shown) {
        window_.show();  // FormShow reads the folder's settings, then AfterFormShow
    } else {
        AfterFormShow(form);
        window_.Mirror();
    }
    const std::string answer = opened.firstOpen ? "Новый сеанс открыт" : "Сеанс открыт";
    Log("reply: " + answer);
    client_.Reply(kNsmOpenPath, answer);
}

void NsmLink::AfterFormShow(TSpectrumForm& form) {
    if (firstOpen_) SelectStartDriver(form.Model(), kSessionDriverName);
    firstOpen_ = false;
}

void NsmLink::Save() {
    TSpectrumForm& form = window_.Form();
    if (!form.InSession()) {
        Log("save before any open: error");
        client_.Error(kNsmSavePath, kNsmErrNoSessionOpen, "Сеанс не открыт");
        return;
    }
    const std::string error = form.SaveSession();
    if (!error.empty()) {
        Log("save: error " + std::to_string(kNsmErrGeneral) + ": " + error);
        client_.Error(kNsmSavePath, kNsmErrGeneral, error);
        return;
    }
    Log("saved; reply");
    client_.Reply(kNsmSavePath, "Сохранено");
}

}  // namespace echolad
