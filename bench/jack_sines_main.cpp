// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-bench-sines NAME: the live measurement's signal source, a JACK
// client NAME with outputs out_1..out_8, each playing a sine of its own
// (440 Hz x (k + 1) + 7 Hz x k at amplitude 0.5, a quarter turn apart from the
// previous channel), so that every view has something to draw. Runs until
// SIGTERM or SIGINT, or until its parent goes away.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>

namespace {

jack_port_t* g_ports[8];
double g_phase[8] = {};  // turns, process thread only
double g_step[8] = {};   // turns per frame, set before activation

int Process(jack_nframes_t frames, void*) {
    for (int k = 0; k < 8; ++k) {
        auto* out = static_cast<float*>(jack_port_get_buffer(g_ports[k], frames));
        double phase = g_phase[k];
        for (jack_nframes_t i = 0; i < frames; ++i) {
            out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * phase));
            phase += g_step[k];
            if (phase >= 1.0) phase -= 1.0;
        }
        g_phase[k] = phase;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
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
    const double rate = jack_get_sample_rate(client);
    for (int k = 0; k < 8; ++k) {
        g_step[k] = (440.0 * (k + 1) + 7.0 * k) / rate;
        g_phase[k] = 0.25 * k;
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
