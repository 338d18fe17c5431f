// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/jack/jack_session.h"

#include <algorithm>
#include <cstdlib>

#include "drivers/common/driver_settings.h"
#include "drivers/common/semaphore_wait.h"
#include "platform/key_value_file.h"

namespace echolad {
namespace {

constexpr const char* kClientName = "echolad";

// JACK reports its own trouble on stderr by default; the program writes no
// log, so the driver keeps libjack quiet and reports through getErrorMessage
// and its status.
void QuietJack(const char*) {}

// The server the client library reaches: $JACK_DEFAULT_SERVER, else "default".
std::string ServerNameNow() {
    const char* name = std::getenv("JACK_DEFAULT_SERVER");
    return name != nullptr && name[0] != '\0' ? name : "default";
}

// Saved connections: "in_K=PORT" lines; an "in_K=" line with no port means
// "leave this input unconnected" (no automatic connection either).
struct SavedConnections {
    bool present[kJackInputs] = {};
    std::vector<std::string> ports[kJackInputs];
};

SavedConnections LoadConnections() {
    SavedConnections saved;
    const auto lines = ReadKeyValueFile(DriverSettingsPath(kJackSettingsFile, false));
    for (int k = 0; k < kJackInputs; ++k) {
        const auto range = lines.equal_range("in_" + std::to_string(k + 1));
        for (auto it = range.first; it != range.second; ++it) {
            saved.present[k] = true;
            if (!it->second.empty()) saved.ports[k].push_back(it->second);
        }
    }
    return saved;
}

std::vector<std::string> ConnectionsOf(jack_client_t* client, jack_port_t* port) {
    std::vector<std::string> names;
    if (const char** list = jack_port_get_all_connections(client, port)) {
        for (int i = 0; list[i] != nullptr; ++i) names.emplace_back(list[i]);
        jack_free(list);
    }
    return names;
}

}  // namespace

int32_t CaptureLatencyOf(const JackClient& client) {
    jack_nframes_t most = 0;
    for (jack_port_t* port : client.ports) {
        jack_latency_range_t range{};
        jack_port_get_latency_range(port, JackCaptureLatency, &range);
        most = std::max(most, range.max);
    }
    return static_cast<int32_t>(most);
}

JackSession::JackSession(JackSessionEvents& events)
    : events_(events), serverName_(ServerNameNow()), clientName_(kClientName) {
    sem_init(&watchWake_, 0, 0);
}

JackSession::~JackSession() {
    Stop();
    Close();
    sem_destroy(&watchWake_);
}

bool JackSession::Start(const std::string& clientName) {
    if (watch_.joinable()) return false;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    clientName_ = clientName;
    // A server that answers now is there before the host asks for the rate;
    // otherwise the watch thread waits for one.
    std::unique_ptr<JackClient> client = Open();
    const bool open = client != nullptr;
    if (open) {
        ConnectInitially(*client);
        clientName_ = jack_get_client_name(client->client);
        client_ = std::move(client);  // no other thread yet
        events_.ClientReady();
    }
    // relaxed: the thread's start orders it for the new thread.
    watchRun_.store(true, std::memory_order_relaxed);
    watch_ = std::thread([this] { WatchLoop(); });
    return open;
}

void JackSession::Stop() {
    if (!watch_.joinable()) return;
    // relaxed: the semaphore post and the join order the rest.
    watchRun_.store(false, std::memory_order_relaxed);
    sem_post(&watchWake_);
    watch_.join();
}

void JackSession::Close() {
    std::unique_ptr<JackClient> last;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        last = std::move(client_);
    }
    CloseClient(std::move(last));
}

std::string JackSession::ClientName() {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    return clientName_;
}

bool JackSession::CaptureLatency(int32_t& frames) {
    std::lock_guard<std::mutex> lock(sessionMutex_);
    if (client_ == nullptr) return false;
    frames = CaptureLatencyOf(*client_);
    return true;
}

// --- JACK's threads ---------------------------------------------------------

int JackSession::Process(jack_nframes_t frames, void* arg) {
    auto* client = static_cast<JackClient*>(arg);
    // relaxed: a count the watch thread only compares with itself.
    client->cycles.fetch_add(1, std::memory_order_relaxed);
    client->session->events_.Cycle(*client, frames);
    return 0;
}

int JackSession::OnBufferSize(jack_nframes_t frames, void* arg) {
    static_cast<JackClient*>(arg)->session->events_.PeriodChanged(frames);
    return 0;
}

int JackSession::OnSampleRate(jack_nframes_t rate, void* arg) {
    static_cast<JackClient*>(arg)->session->events_.RateChanged(rate);
    return 0;
}

void JackSession::OnLatency(jack_latency_callback_mode_t mode, void* arg) {
    if (mode != JackCaptureLatency) return;
    auto* client = static_cast<JackClient*>(arg);
    client->session->events_.LatencyChanged(CaptureLatencyOf(*client));
}

int JackSession::OnXrun(void* arg) {
    static_cast<JackClient*>(arg)->session->events_.Xrun();
    return 0;
}

void JackSession::OnFreewheel(int starting, void* arg) {
    static_cast<JackClient*>(arg)->session->events_.FreewheelChanged(starting != 0);
}

void JackSession::OnShutdown(jack_status_t, const char*, void* arg) {
    auto* client = static_cast<JackClient*>(arg);
    // relaxed: a lone flag; nothing is published with it, and closing the
    // client (jack_client_close ends JACK's threads) orders the rest.
    client->gone.store(true, std::memory_order_relaxed);
    sem_post(&client->session->watchWake_);
}

void JackSession::OnPortConnect(jack_port_id_t, jack_port_id_t, int, void* arg) {
    // relaxed: a hint to look again; the look itself asks the server.
    static_cast<JackClient*>(arg)->session->connectionsChanged_.store(true,
                                                                      std::memory_order_relaxed);
}

// --- server watch thread -----------------------------------------------------

void JackSession::WatchLoop() {
    // relaxed: Stop posts the semaphore after clearing it.
    while (watchRun_.load(std::memory_order_relaxed)) {
        WaitFor(watchWake_, kJackWatchNanos);
        if (!watchRun_.load(std::memory_order_relaxed)) break;
        WatchOnce();
    }
}

void JackSession::WatchOnce() {
    // This thread is the only writer of client_ now: reading it needs no lock.
    JackClient* current = client_.get();
    if (current != nullptr && ServerSilent(*current))
        current->gone.store(true, std::memory_order_relaxed);  // relaxed: see OnShutdown
    // relaxed: see OnShutdown.
    if (current != nullptr && current->gone.load(std::memory_order_relaxed)) {
        std::unique_ptr<JackClient> old;
        {
            std::lock_guard<std::mutex> lock(sessionMutex_);
            old = std::move(client_);
        }
        CloseClient(std::move(old));
        events_.ClientGone();
        return;  // the server has just gone; look for it again at the next tick
    }
    if (current == nullptr) {
        events_.WithoutClient();
        std::unique_ptr<JackClient> client = Open();
        if (client == nullptr) return;
        if (everConnected_) {
            RestoreConnections(*client);
        } else {
            ConnectInitially(*client);
        }
        std::lock_guard<std::mutex> lock(sessionMutex_);
        clientName_ = jack_get_client_name(client->client);
        client_ = std::move(client);
        events_.ClientReady();
        return;
    }
    std::lock_guard<std::mutex> lock(sessionMutex_);
    RestoreConnections(*current);
    RememberLiveConnections(*current);
}

// True when the server has not run this client for kJackSilentLooks looks:
// it died without a word, or hangs. Either way the client is of no use.
bool JackSession::ServerSilent(JackClient& client) {
    // relaxed: see Process.
    const uint64_t cycles = client.cycles.load(std::memory_order_relaxed);
    if (cycles != lastCycles_) {
        lastCycles_ = cycles;
        silentLooks_ = 0;
        return false;
    }
    return ++silentLooks_ >= kJackSilentLooks;
}

std::unique_ptr<JackClient> JackSession::Open() {
    auto opened = std::make_unique<JackClient>();
    opened->session = this;
    opened->run = ++runs_;
    lastCycles_ = 0;
    silentLooks_ = 0;
    jack_status_t status{};
    // Back on a server: the name we had, so that others' connections to us
    // and the user's picture of the graph stay right.
    const bool sameName = everConnected_;
    // Always the server named when the driver was made, even if the
    // environment changes meanwhile; "default" is left to the library.
    const bool named = serverName_ != "default";
    const auto options = static_cast<jack_options_t>(
        JackNoStartServer | (named ? JackServerName : 0) | (sameName ? JackUseExactName : 0));
    jack_client_t* client =
        jack_client_open(clientName_.c_str(), options, &status, serverName_.c_str());
    if (client == nullptr && sameName && (status & JackNameNotUnique) != 0)
        client =
            jack_client_open(kClientName, static_cast<jack_options_t>(options & ~JackUseExactName),
                             &status, serverName_.c_str());
    if (client == nullptr) return nullptr;
    opened->client = client;
    for (int k = 0; k < kJackInputs; ++k) {
        const std::string name = "in_" + std::to_string(k + 1);
        opened->ports[k] =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (opened->ports[k] == nullptr) {
            jack_client_close(client);
            return nullptr;
        }
    }
    JackClient* arg = opened.get();
    jack_set_process_callback(client, &JackSession::Process, arg);
    jack_set_buffer_size_callback(client, &JackSession::OnBufferSize, arg);
    jack_set_sample_rate_callback(client, &JackSession::OnSampleRate, arg);
    jack_set_latency_callback(client, &JackSession::OnLatency, arg);
    jack_set_xrun_callback(client, &JackSession::OnXrun, arg);
    jack_set_freewheel_callback(client, &JackSession::OnFreewheel, arg);
    jack_set_port_connect_callback(client, &JackSession::OnPortConnect, arg);
    jack_on_info_shutdown(client, &JackSession::OnShutdown, arg);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return nullptr;
    }
    // Only now: a server may settle on another period at activation
    // (PipeWire does); the buffer-size callback follows every later change.
    events_.ClientOpened(jack_get_buffer_size(client), jack_get_sample_rate(client),
                         CaptureLatencyOf(*opened));
    return opened;
}

void JackSession::CloseClient(std::unique_ptr<JackClient> client) {
    if (client == nullptr) return;
    // relaxed: see OnShutdown.
    if (!client->gone.load(std::memory_order_relaxed)) jack_deactivate(client->client);
    // After this no thread of that client runs, so the client can go.
    jack_client_close(client->client);
}

// The first client's connections: the saved sources of each input that has
// any, the k-th physical capture port for an input without a saved line. A
// saved source the server does not have yet is connected when it appears.
void JackSession::ConnectInitially(JackClient& client) {
    everConnected_ = true;
    // The program's --no-connect option (ECHOLAD_JACK_NO_CONNECT=1): the
    // user or a session manager makes the connections.
    if (const char* off = std::getenv("ECHOLAD_JACK_NO_CONNECT"); off != nullptr && off[0] == '1')
        return;
    const SavedConnections saved = LoadConnections();
    const char** physical = jack_get_ports(client.client, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsPhysical | JackPortIsOutput);
    int physicalCount = 0;
    while (physical != nullptr && physical[physicalCount] != nullptr) ++physicalCount;
    for (int k = 0; k < kJackInputs; ++k) {
        if (saved.present[k]) {
            sources_[k] = saved.ports[k];
        } else if (k < physicalCount) {
            sources_[k] = {physical[k]};
        } else {
            sources_[k].clear();
        }
        pending_[k] = sources_[k];
    }
    if (physical != nullptr) jack_free(physical);
    RestoreConnections(client);
}

// Connects the sources still waiting for their ports, if these are there now.
// On a new server every source of an input waits.
void JackSession::RestoreConnections(JackClient& client) {
    for (int k = 0; k < kJackInputs; ++k) {
        if (client.run != pendingRun_) pending_[k] = sources_[k];
        auto& waiting = pending_[k];
        const char* mine = jack_port_name(client.ports[k]);
        std::erase_if(waiting, [&](const std::string& source) {
            if (jack_port_by_name(client.client, source.c_str()) == nullptr) return false;
            if (!jack_port_connected_to(client.ports[k], source.c_str()))
                jack_connect(client.client, source.c_str(), mine);
            return true;
        });
    }
    pendingRun_ = client.run;
}

// After a change in the graph, the inputs' connections are taken as their
// sources, one tick later if nothing changed in between: a server that is
// going away may drop connections just before it says so, and those must not
// be forgotten.
void JackSession::RememberLiveConnections(JackClient& client) {
    // relaxed: a hint, see OnPortConnect.
    if (connectionsChanged_.exchange(false, std::memory_order_relaxed)) {
        for (int k = 0; k < kJackInputs; ++k)
            seen_[k] = ConnectionsOf(client.client, client.ports[k]);
        seenPending_ = true;
        return;
    }
    if (!seenPending_) return;
    seenPending_ = false;
    for (int k = 0; k < kJackInputs; ++k) {
        sources_[k] = seen_[k];
        for (const auto& waiting : pending_[k])
            if (std::find(sources_[k].begin(), sources_[k].end(), waiting) == sources_[k].end())
                sources_[k].push_back(waiting);
    }
}

}  // namespace echolad
