// SPDX-License-Identifier: GPL-3.0-or-later
// jack_signal_client NAME [count | sines]: the eight-output JACK signal source
// of the tests and of the live measurement (bench/live_cpu.sh), a client NAME
// with outputs out_1..out_8.
//   (no mode)  TestSignal (tests/drivers/test_signal.h) at the server's frame
//              time: the sample of frame time t is TestSignal(t), so a cycle
//              this client misses on a busy machine shows as a jump in the
//              signal exactly where the frame time (and a driver's sample
//              position) jumps too;
//   count      TestSignal of its own frames in order (its n-th frame is
//              TestSignal(n)), whatever the frame time does: jackd2's frame
//              time jumps when the period changes, and a recording through
//              period changes is compared with what the source sent;
//   sines      a sine of its own on each output (440 Hz x (k + 1) + 7 Hz x k
//              at amplitude 0.5, a quarter turn after the previous output's),
//              so that every view of the program has something to draw.
// Runs until SIGTERM or SIGINT, or until its parent goes away.
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <string>

#include "shared_state/channel_count.h"
#include "tests/drivers/test_signal.h"

namespace {

using echolad::kChannelCount;

enum class Mode { FrameTime, Count, Sines };

// Set before activation, then read by the process thread alone.
jack_port_t* gPorts[kChannelCount];
jack_client_t* gClient = nullptr;
Mode gMode = Mode::FrameTime;
double gStep[kChannelCount] = {};  // sines: turns per frame
// The process thread's own.
uint64_t gPlayed = 0;               // frames played so far
double gPhase[kChannelCount] = {};  // sines: turns

void PlaySines(int k, float* out, jack_nframes_t frames) {
    double phase = gPhase[k];
    for (jack_nframes_t i = 0; i < frames; ++i) {
        out[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * phase));
        phase += gStep[k];
        if (phase >= 1.0) phase -= 1.0;
    }
    gPhase[k] = phase;
}

int Process(jack_nframes_t frames, void*) {
    const jack_nframes_t first = jack_last_frame_time(gClient);
    for (int k = 0; k < kChannelCount; ++k) {
        auto* out = static_cast<float*>(jack_port_get_buffer(gPorts[k], frames));
        if (gMode == Mode::Sines) {
            PlaySines(k, out, frames);
            continue;
        }
        for (jack_nframes_t i = 0; i < frames; ++i)
            out[i] = echolad::test::TestSignal(
                k, gMode == Mode::Count ? gPlayed + i
                                        : uint64_t{static_cast<jack_nframes_t>(first + i)});
    }
    gPlayed += frames;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) return 2;
    if (argc == 3) {
        const std::string mode = argv[2];
        if (mode == "count") {
            gMode = Mode::Count;
        } else if (mode == "sines") {
            gMode = Mode::Sines;
        } else {
            return 2;
        }
    }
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
    gClient = client;
    const double rate = jack_get_sample_rate(client);
    for (int k = 0; k < kChannelCount; ++k) {
        gStep[k] = (440.0 * (k + 1) + 7.0 * k) / rate;
        gPhase[k] = 0.25 * k;
        const std::string name = "out_" + std::to_string(k + 1);
        gPorts[k] =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        if (gPorts[k] == nullptr) return 1;
    }
    jack_set_process_callback(client, Process, nullptr);
    if (jack_activate(client) != 0) return 1;
    int received = 0;
    sigwait(&stop, &received);
    jack_deactivate(client);
    jack_client_close(client);
    return 0;
}
