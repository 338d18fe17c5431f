// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/jack/jack_session.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "drivers/common/driver_settings.h"
#include "drivers/common/semaphore_wait.h"
#include "drivers/jack/jack_ports.h"
#include "platform/key_value_file.h"
#include "platform/replace_file.h"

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

SavedConnections LoadConnections(const std::string& path) {
    SavedConnections saved;
    const auto lines = ReadKeyValueFile(path);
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

// What a closed session leaves for the next one of this module on the same
// server with the same settings file: a host releases the driver and makes
// it again at a reset (a server back at another rate) or when the user picks
// it again, and the user's connections must come back with it, not the
// saved or physical ones. A settings file written since (the panel saved a
// choice) wins. The module stays loaded for the process's life.
struct Handover {
    bool valid = false;
    std::string server, settingsFile, clientName, settingsStamp;
    std::vector<std::string> sources[kJackInputs];
};

// The settings file's size and modification time ("" when there is none).
std::string FileStamp(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return std::to_string(st.st_size) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec);
}
std::mutex gHandoverMutex;
Handover gHandover;  // under gHandoverMutex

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

bool JackSession::Start(const std::string& clientName, const std::string& settingsFile) {
    if (watch_.joinable()) return false;
    jack_set_error_function(QuietJack);
    jack_set_info_function(QuietJack);
    clientName_ = clientName;
    settingsFile_ = settingsFile;
    {
        // The sources and the name an earlier session here had, if any.
        std::lock_guard<std::mutex> lock(gHandoverMutex);
        if (gHandover.valid && gHandover.server == serverName_ &&
            gHandover.settingsFile == settingsFile_ &&
            gHandover.settingsStamp == FileStamp(settingsFile_)) {
            for (int k = 0; k < kJackInputs; ++k) sources_[k] = gHandover.sources[k];
            clientName_ = gHandover.clientName;
            everConnected_ = true;  // the first connections were made back then
        }
        gHandover.valid = false;
    }
    // A server that answers now is there before the host asks for the rate;
    // otherwise the watch thread waits for one.
    std::unique_ptr<JackClient> client = Open();
    const bool open = client != nullptr;
    if (open) {
        if (everConnected_)
            RestoreConnections(*client);
        else
            ConnectInitially(*client);
        clientName_ = jack_get_client_name(client->client);
        client_ = std::move(client);  // no other thread yet
        events_.ClientReady();
    }
    // Relaxed: the thread's start orders it for the new thread.
    watchRun_.store(true, std::memory_order_relaxed);
    watch_ = std::thread([this] { WatchLoop(); });
    return open;
}

void JackSession::Stop() {
    if (!watch_.joinable()) return;
    // Relaxed: the semaphore post and the join order the rest.
    watchRun_.store(false, std::memory_order_relaxed);
    sem_post(&watchWake_);
    watch_.join();
}

void JackSession::Close() {
    std::unique_ptr<JackClient> last;
    Handover handover;
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (everConnected_) {
            handover.valid = true;
            handover.server = serverName_;
            handover.settingsFile = settingsFile_;
            handover.clientName = clientName_;
            handover.settingsStamp = FileStamp(settingsFile_);
            for (int k = 0; k < kJackInputs; ++k) handover.sources[k] = SourcesNow(k);
        }
        last = std::move(client_);
    }
    CloseClient(std::move(last));
    if (handover.valid) {
        std::lock_guard<std::mutex> lock(gHandoverMutex);
        gHandover = std::move(handover);
    }
}

std::vector<std::string> JackSession::SourcesNow(int input) {
    // What the input is connected to now, and sources whose ports have not
    // come yet; without a server, what it had.
    std::vector<std::string> sources = sources_[input];
    // Relaxed: a lone flag; the client itself stays open under the lock.
    if (client_ != nullptr && !client_->gone.load(std::memory_order_relaxed)) {
        sources = ConnectionsOf(client_->client, client_->ports[input]);
        for (const auto& waiting : pending_[input])
            if (std::find(sources.begin(), sources.end(), waiting) == sources.end())
                sources.push_back(waiting);
    }
    return sources;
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
    // Relaxed: a count the watch thread only compares with itself.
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
    // Relaxed: a lone flag; nothing is published with it, and closing the
    // client (jack_client_close ends JACK's threads) orders the rest.
    client->gone.store(true, std::memory_order_relaxed);
    sem_post(&client->session->watchWake_);
}

void JackSession::OnPortConnect(jack_port_id_t, jack_port_id_t, int, void* arg) {
    // Relaxed: a hint to look again; the look itself asks the server.
    static_cast<JackClient*>(arg)->session->connectionsChanged_.store(true,
                                                                      std::memory_order_relaxed);
}

// --- server watch thread -----------------------------------------------------

void JackSession::WatchLoop() {
    // Relaxed: Stop posts the semaphore after clearing it.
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
        current->gone.store(true, std::memory_order_relaxed);  // Relaxed: see OnShutdown
    // Relaxed: see OnShutdown.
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
        // Under the lock: the window thread may save the sources meanwhile.
        std::lock_guard<std::mutex> lock(sessionMutex_);
        if (everConnected_) {
            RestoreConnections(*client);
        } else {
            ConnectInitially(*client);
        }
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
    // Relaxed: see Process.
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
    SetPrettyNames(client, opened->ports, kJackInputs);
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
    // Relaxed: see OnShutdown.
    if (!client->gone.load(std::memory_order_relaxed)) jack_deactivate(client->client);
    // After this no thread of that client runs, so the client can go.
    jack_client_close(client->client);
}

// The first client's connections: the saved sources of each input that has
// any, the k-th physical capture port for an input without a saved line. A
// saved source the server does not have yet is connected when it appears.
void JackSession::ConnectInitially(JackClient& client) {
    everConnected_ = true;
    // The program's command line: --no-connect (the user or a session
    // manager makes the connections), --connect or --connect-regex (the
    // inputs go to those ports), else the saved sources or the physical
    // capture ports.
    const FirstConnections first = FirstConnectionsFromEnvironment();
    if (first.rule == FirstConnections::Rule::None) return;
    if (first.rule != FirstConnections::Rule::Saved) {
        std::vector<std::string> missing;
        const std::vector<std::string> chosen =
            CommandLineSources(client.client, first, kJackInputs, missing);
        for (int k = 0; k < kJackInputs; ++k) {
            sources_[k].clear();
            if (!chosen[k].empty()) sources_[k].push_back(chosen[k]);
            pending_[k] = sources_[k];
        }
        std::string notice;
        for (const std::string& port : missing) {
            std::fprintf(
                stderr,
                "echolad: JACK: no port \"%s\" yet; its input is connected when it appears\n",
                port.c_str());
            notice += (notice.empty() ? "JACK: нет порта «" : "», «") + port;
        }
        if (!notice.empty()) {
            connectNotice_ = notice + "», вход подключится, когда он появится";
            // Release: the text is written before the flag and never again.
            connectNoticeOn_.store(true, std::memory_order_release);
        }
        RestoreConnections(client);
        return;
    }
    const SavedConnections saved = LoadConnections(settingsFile_);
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

std::string JackSession::ConnectNotice() const {
    // Acquire: pairs with the store after the text was written.
    return connectNoticeOn_.load(std::memory_order_acquire) ? connectNotice_ : std::string();
}

bool JackSession::SaveConnections(const std::string& path) {
    std::string text =
        "# Sources of the JACK driver's inputs: in_K=PORT; in_K= leaves the input unconnected.\n";
    {
        std::lock_guard<std::mutex> lock(sessionMutex_);
        for (int k = 0; k < kJackInputs; ++k) {
            const std::vector<std::string> sources = SourcesNow(k);
            const std::string key = "in_" + std::to_string(k + 1) + "=";
            if (sources.empty()) text += key + "\n";
            for (const auto& source : sources) text += key + source + "\n";
        }
    }
    if (path.empty()) return false;
    // A new file beside the name, renamed over it: a link planted at the
    // name is replaced, never followed.
    return ReplaceFileContent(path, text.data(), text.size()) == 0;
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
    // The ports the command line named and the server lacked are all there now.
    bool waiting = false;
    for (const auto& sources : pending_) waiting = waiting || !sources.empty();
    // Relaxed: the flag only turns the text off; the text itself never changes.
    if (!waiting) connectNoticeOn_.store(false, std::memory_order_relaxed);
}

// After a change in the graph, the inputs' connections are taken as their
// sources, one tick later if nothing changed in between: a server that is
// going away may drop connections just before it says so, and those must not
// be forgotten.
void JackSession::RememberLiveConnections(JackClient& client) {
    // Relaxed: a hint, see OnPortConnect.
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
