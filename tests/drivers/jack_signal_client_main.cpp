// SPDX-License-Identifier: GPL-3.0-or-later
// jack_signal_client NAME [count]: the JACK tests' signal source, a client
// NAME with outputs out_1..out_8 playing TestSignal (tests/drivers/test_signal.h)
// at the server's frame time: the sample of frame time t is TestSignal(t), so a
// cycle this client misses on a busy machine shows as a jump in the signal
// exactly where the frame time (and a driver's sample position) jumps too.
// With "count" it plays its own frames in order instead (its n-th frame is
// TestSignal(n)), whatever the frame time does: jackd2's frame time jumps when
// the period changes, and a recording through period changes is compared
// with what the source sent. Runs until SIGTERM or until its parent goes away.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>

#include "tests/drivers/test_signal.h"

namespace {

jack_port_t* g_ports[8];
jack_client_t* g_client = nullptr;  // set before activation
bool g_count = false;               // set before activation
uint64_t g_played = 0;              // frames played so far (process thread)

int Process(jack_nframes_t frames, void*) {
    const jack_nframes_t first = jack_last_frame_time(g_client);
    for (int k = 0; k < 8; ++k) {
        auto* out = static_cast<float*>(jack_port_get_buffer(g_ports[k], frames));
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = echolad::test::TestSignal(
                k, g_count ? g_played + i : uint64_t{static_cast<jack_nframes_t>(first + i)});
    }
    g_played += frames;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    g_count = argc == 3 && std::string(argv[2]) == "count";
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // JACK's threads inherit the mask
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;  // the parent is already gone
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr) return 1;
    g_client = client;
    for (int k = 0; k < 8; ++k) {
        const std::string name = "out_" + std::to_string(k + 1);
        g_ports[k] =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (g_ports[k] == nullptr) return 1;
    }
    jack_set_process_callback(client, Process, nullptr);
    if (jack_activate(client) != 0) return 1;
    int received = 0;
    sigwait(&stop, &received);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
