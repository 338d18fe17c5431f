// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK driver's session with its server: the JACK client "echolad" with
// eight input ports in_1..in_8, opened at init if a server answers, and the
// server watch thread, which from then on looks for a server four times a
// second while none answers, closes a client whose server went away (it shut
// the client down, or has not run it for kJackSilentLooks looks), opens the
// next one under the same name and restores the connections the inputs had.
// What happens on the client (its process cycles, the server's
// notifications) goes to the driver through JackSessionEvents.
//
// The first client's connections: the saved sources of each input that has
// any (jack-driver.ini, "in_K=PORT" lines; "in_K=" leaves the input
// unconnected), else the k-th physical capture port; none at all with
// ECHOLAD_JACK_NO_CONNECT=1, or the command line's ports
// (drivers/jack/jack_ports.h). Each input carries the pretty name
// "Эхолад: Канал N" where the server keeps metadata. After that the watch takes the inputs'
// connections as their sources a look after each change in the graph.
//
// Threads:
//   Start, Stop, Close - the window thread (init, the driver's release).
//   ServerName - any thread (fixed at construction).
//   ClientName, CaptureLatency - the window thread; take sessionMutex_, which
//                       the watch thread holds while it changes the client.
//   server watch thread - from Start to Stop: opens and closes the clients,
//                       registers the ports, restores and remembers the
//                       connections; calls ClientOpened, ClientReady,
//                       ClientGone and WithoutClient. Never real time.
//   JACK's process thread - Process: counts the cycle, then Cycle. Real time.
//   JACK's notification thread - the other callbacks: atomics, the watch's
//                       wake-up, and the JackSessionEvents of each.
#pragma once

#include <jack/jack.h>
#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/driver_interface.h"

namespace echolad {

inline constexpr int kJackInputs = kDriverInputs;
inline constexpr const char* kJackSettingsFile = "jack-driver.ini";
// How often the server watch thread looks for a server that is not there.
inline constexpr int64_t kJackWatchNanos = 250000000;  // 250 ms
// Looks without a single process cycle after which a server counts as gone.
inline constexpr int kJackSilentLooks = 8;  // 2 s

class JackSession;

// One JACK client, from its opening to its closing (server watch thread);
// JACK's threads of that client get it as their callbacks' argument.
struct JackClient {
    JackSession* session = nullptr;
    jack_client_t* client = nullptr;
    jack_port_t* ports[kJackInputs] = {};
    uint32_t run = 0;               // which client: their frame times have nothing in common
    std::atomic<bool> gone{false};  // the server shut this client down
    // The process thread's own: the last cycle's frame time and size, and
    // what it adds to JACK's frame times so that they run on through a
    // period change (jackd2 moves its frame time there, back or forth).
    jack_nframes_t lastFrameTime = 0;
    jack_nframes_t lastFrames = 0;
    jack_nframes_t frameShift = 0;
    // Process cycles of this client: a server that stops running it for
    // kJackSilentLooks looks is taken as gone (PipeWire's JACK library does
    // not always say so).
    std::atomic<uint64_t> cycles{0};
};

// The largest capture latency of the client's ports, in frames. Any thread
// that may use the client.
int32_t CaptureLatencyOf(const JackClient& client);

// What the session tells the driver, each on the thread named.
class JackSessionEvents {
  public:
    // JACK's process thread, every cycle of `client` (real time).
    virtual void Cycle(JackClient& client, jack_nframes_t frames) noexcept = 0;
    // JACK's notification thread.
    virtual void PeriodChanged(jack_nframes_t frames) noexcept = 0;
    virtual void RateChanged(jack_nframes_t rate) noexcept = 0;
    virtual void LatencyChanged(int32_t latency) noexcept = 0;
    virtual void Xrun() noexcept = 0;
    virtual void FreewheelChanged(bool on) noexcept = 0;
    // The thread that opens a client (the window thread in Start, else the
    // watch thread), once it is active and before it is used: the server's
    // period, rate and the ports' capture latency.
    virtual void ClientOpened(jack_nframes_t period, jack_nframes_t rate, int32_t latency) = 0;
    // A client is open and in place (Start, or the watch thread).
    virtual void ClientReady() = 0;
    // Watch thread: the server went away and its client is closed.
    virtual void ClientGone() = 0;
    // Watch thread: each look while no client is open (no process cycle runs).
    virtual void WithoutClient() = 0;

  protected:
    ~JackSessionEvents() = default;
};

class JackSession {
  public:
    // The server is the one the environment names now ($JACK_DEFAULT_SERVER,
    // else "default"), for the session's whole life.
    explicit JackSession(JackSessionEvents& events);
    ~JackSession();  // Stop, then Close
    JackSession(const JackSession&) = delete;
    JackSession& operator=(const JackSession&) = delete;

    // Keeps libjack quiet, tries once to open a client named `clientName`
    // (ClientOpened and ClientReady when it opens), then starts the watch
    // thread. True when a client is open. Once only; later calls return false.
    // settingsFile: where the saved sources are read from (the first client).
    bool Start(const std::string& clientName, const std::string& settingsFile);
    bool Started() const { return watch_.joinable(); }
    // Ends the watch thread (a client stays open until Close).
    void Stop();
    // Closes the client: after it no thread of JACK's calls the events. The
    // inputs' sources and the client's name stay behind in the module for
    // the next session on this server with this settings file (a driver
    // released and made again): it restores them instead of making first
    // connections.
    void Close();

    const std::string& ServerName() const { return serverName_; }
    // The client's name: as asked for, then as the server gave it.
    std::string ClientName();
    // The ports' capture latency; false while no client is open.
    bool CaptureLatency(int32_t& frames);
    // Writes every input's sources (what it is connected to now, and sources
    // that wait for their ports; without a server, what it had) as
    // "in_K=PORT" lines, "in_K=" for none, into `path`. Window thread.
    bool SaveConnections(const std::string& path);
    // Ports the command line named that the server lacked, while any of them
    // is still missing ("" otherwise). Any thread.
    std::string ConnectNotice() const;

  private:
    static int Process(jack_nframes_t frames, void* arg);
    static int OnBufferSize(jack_nframes_t frames, void* arg);
    static int OnSampleRate(jack_nframes_t rate, void* arg);
    static void OnLatency(jack_latency_callback_mode_t mode, void* arg);
    static int OnXrun(void* arg);
    static void OnFreewheel(int starting, void* arg);
    static void OnShutdown(jack_status_t code, const char* reason, void* arg);
    static void OnPortConnect(jack_port_id_t a, jack_port_id_t b, int connect, void* arg);

    // Server watch thread (and Start before it runs).
    void WatchLoop();
    void WatchOnce();
    bool ServerSilent(JackClient& client);
    std::unique_ptr<JackClient> Open();
    static void CloseClient(std::unique_ptr<JackClient> client);
    void ConnectInitially(JackClient& client);
    void RestoreConnections(JackClient& client);
    void RememberLiveConnections(JackClient& client);
    // Under sessionMutex_: what input `input` is fed from now (SaveConnections).
    std::vector<std::string> SourcesNow(int input);

    JackSessionEvents& events_;
    const std::string serverName_;  // what the user's environment names ("default")

    // The client: written by the server watch thread (and by Start before
    // that thread runs), read by the window thread, both under
    // sessionMutex_. Never touched by the process thread.
    std::mutex sessionMutex_;
    std::unique_ptr<JackClient> client_;
    std::string clientName_;      // asked for first, then the name the server gave us
    bool everConnected_ = false;  // the first client made its first connections
    std::string settingsFile_;    // Start's; read by the thread that makes the first client
    // Ports the command line named that the first server lacked: written once
    // by the thread that made the first client, before connectNoticeOn_ is
    // set; the flag goes off once all of them are connected.
    std::string connectNotice_;
    std::atomic<bool> connectNoticeOn_{false};
    // The inputs' sources: what they were connected to when last looked at
    // (and saved ones a server does not have yet), restored on a new server.
    std::vector<std::string> sources_[kJackInputs];
    std::vector<std::string> pending_[kJackInputs];  // sources whose ports are not there yet
    uint32_t pendingRun_ = 0;                        // the client pending_ is for
    std::vector<std::string> seen_[kJackInputs];     // a look that waits one more tick
    bool seenPending_ = false;
    uint32_t runs_ = 0;
    uint64_t lastCycles_ = 0;  // the current client's cycles at the last look
    int silentLooks_ = 0;      // looks since they last moved

    std::thread watch_;
    std::atomic<bool> watchRun_{false};
    sem_t watchWake_;
    std::atomic<bool> connectionsChanged_{false};
};

}  // namespace echolad
