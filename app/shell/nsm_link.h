// SPDX-License-Identifier: GPL-3.0-or-later
// The window under a session manager: what the NSM messages mean for it.
//   /nsm/client/open PATH NAME ID  the window's data move to PATH (made when
//       missing) and the JACK client is named ID
//       (TSpectrumForm::OpenSessionFolder); the first open shows the window,
//       a later one switches without a restart; a folder that held no
//       settings yet selects the JACK driver and connects; then /reply, or
//       /error ERR_CREATE_FAILED when PATH cannot be made (nothing changes);
//   /nsm/client/save  the settings and the driver's connections into PATH,
//       then /reply (/error ERR_NO_SESSION_OPEN before an open,
//       ERR_GENERAL when a file cannot be written).
// SIGTERM ends the program as the close button does (app/shell/shell_setup.h).
// Each exchange is one line on stderr.
//
// Threads: GUI thread only.
#pragma once

#include <string>

class QSocketNotifier;

namespace echolad {

class NsmClient;
struct NsmMessage;
class SpectrumWindow;
class TSpectrumForm;

class NsmLink {
  public:
    // client: announced and answered. The window is shown by the first good
    // open. program: the name for the stderr lines.
    NsmLink(NsmClient& client, SpectrumWindow& window, std::string program);
    ~NsmLink();
    NsmLink(const NsmLink&) = delete;
    NsmLink& operator=(const NsmLink&) = delete;

    // Handles what has arrived; the socket's notifier calls it too.
    void Poll();
    // Right after FormShow: the first open's driver choice.
    void AfterFormShow(TSpectrumForm& form);

  private:
    void Open(const NsmMessage& message);
    void Save();
    void Log(const std::string& line) const;

    NsmClient& client_;
    SpectrumWindow& window_;
    std::string program_;
    QSocketNotifier* notifier_ = nullptr;
    bool firstOpen_ = false;  // the open being shown found no settings
};

}  // namespace echolad
