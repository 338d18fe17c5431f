// SPDX-License-Identifier: GPL-3.0-or-later
// The program's side of the NSM protocol (New Session Manager, API 1.2):
// OSC over UDP through liblo. The session manager starts the program with
// NSM_URL set; the program announces itself, and the manager then tells it
// where its session data live (/nsm/client/open) and when to save
// (/nsm/client/save); every command gets a /reply or an /error with one of
// NSM's codes. It ends the program with SIGTERM.
//
// This class only speaks the protocol: it opens a UDP socket on a port the
// system picks, sends the announce and the answers, and turns what arrives
// into NsmMessage values. What a message means for the window is the
// caller's (app/shell/nsm_link.h). Messages from any other sender than the
// manager's port are dropped.
//
// Threads: one thread (the GUI thread); Receive blocks at most its timeout.
// Allocates; does network I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace echolad {

// NSM's error codes, sent in /error.
enum NsmErrorCode : int32_t {
    kNsmErrGeneral = -1,
    kNsmErrIncompatibleApi = -2,
    kNsmErrNoSuchFile = -5,
    kNsmErrNoSessionOpen = -6,
    kNsmErrBadProject = -9,
    kNsmErrCreateFailed = -10,
};

inline constexpr int32_t kNsmApiMajor = 1;
inline constexpr int32_t kNsmApiMinor = 2;
inline constexpr char kNsmOpenPath[] = "/nsm/client/open";
inline constexpr char kNsmSavePath[] = "/nsm/client/save";
inline constexpr char kNsmAnnouncePath[] = "/nsm/server/announce";

struct NsmMessage {
    enum class Kind {
        AnnounceReply,  // text: the manager's message; manager, capabilities
        AnnounceError,  // code, text
        Open,           // path, displayName, clientId
        Save,
        SessionLoaded,  // /nsm/client/session_is_loaded
        Other,          // anything else (address in `path`): no answer needed
    };
    Kind kind = Kind::Other;
    std::string path;
    std::string displayName;
    std::string clientId;
    std::string text;
    std::string manager;
    std::string capabilities;
    int32_t code = 0;
};

class NsmClient {
  public:
    NsmClient() = default;
    ~NsmClient();
    NsmClient(const NsmClient&) = delete;
    NsmClient& operator=(const NsmClient&) = delete;

    // url: NSM_URL, "osc.udp://HOST:PORT/". False, with the reason, when it
    // does not parse as that or no socket can be opened.
    bool Connect(const std::string& url, std::string& error);
    // /nsm/server/announce "Эхолад" CAPABILITIES EXECUTABLE 1 2 PID. False,
    // with the reason, when it cannot be sent.
    bool Announce(const std::string& capabilities, const std::string& executable, int32_t pid,
                  std::string& error);
    // Waits up to timeoutMs for the manager's answer to the announce. The
    // messages that come with it (the first open, usually) are kept for
    // Receive. False when none came in time.
    bool AwaitAnnounceAnswer(int timeoutMs, NsmMessage& answer);
    // The messages waiting now (and those that arrive within timeoutMs when
    // none is waiting).
    std::vector<NsmMessage> Receive(int timeoutMs);

    void Reply(const std::string& path, const std::string& message);
    void Error(const std::string& path, int32_t code, const std::string& message);

    // The socket, for a poll or an event loop's notifier; -1 before Connect.
    int Fd() const;
    const std::string& Url() const { return url_; }

  private:
    static int OnMessage(const char* path, const char* types, void** argv, int argc, void* msg,
                         void* self);
    void Send(const char* path, void* message);

    void* server_ = nullptr;   // lo_server
    void* manager_ = nullptr;  // lo_address of NSM_URL
    std::string url_;
    std::string managerPort_;
    std::vector<NsmMessage> received_;
};

}  // namespace echolad
