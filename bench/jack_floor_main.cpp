// SPDX-License-Identifier: GPL-3.0-or-later
// echolad-bench-floor NAME a|b: the live measurement's floors, a JACK client
// NAME with inputs in_1..in_8 that does the least an eight-channel analyser
// must do per JACK cycle.
//   a: takes the eight buffers and reads every sample (a running sum that
//      the compiler cannot drop);
//   b: the same plus, per 512-frame block, the peak of each channel and one
//      forward 1024-point complex FFTW transform per channel (FFTW_MEASURE
//      plan, made before the client is activated).
// Runs until SIGTERM or SIGINT, or until its parent goes away.
#include <fftw3.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

namespace {

constexpr int kChannels = 8, kFrame = 1024, kBlock = 512;

jack_port_t* gPorts[kChannels];
bool gTransform = false;
// Process thread only, after activation.
float gFrame[kChannels][kFrame] = {};
int gFill = 0;  // frames of the current block taken
fftwf_complex* gBuffer = nullptr;
fftwf_plan gPlan = nullptr;
volatile float gSink = 0.0f;  // keeps the reads and the results alive

void Analyse() {
    float peaks = 0.0f;
    for (int c = 0; c < kChannels; ++c) {
        float peak = 0.0f;
        // The block just taken is the frame's second half: the first half
        // is the block before.
        for (int i = 0; i < kFrame; ++i) {
            const float v = std::fabs(gFrame[c][i]);
            peak = v > peak ? v : peak;
            gBuffer[i][0] = gFrame[c][i];
            gBuffer[i][1] = 0.0f;
        }
        fftwf_execute(gPlan);
        peaks += peak + gBuffer[3][0];
        std::memmove(gFrame[c], gFrame[c] + kBlock, kBlock * sizeof(float));
    }
    gSink = peaks;
}

int Process(jack_nframes_t frames, void*) {
    const float* in[kChannels];
    for (int c = 0; c < kChannels; ++c)
        in[c] = static_cast<const float*>(jack_port_get_buffer(gPorts[c], frames));
    if (!gTransform) {
        float sum = 0.0f;
        for (int c = 0; c < kChannels; ++c)
            for (jack_nframes_t i = 0; i < frames; ++i) sum += in[c][i];
        gSink = sum;
        return 0;
    }
    jack_nframes_t done = 0;
    while (done < frames) {
        const int take = static_cast<int>(
            std::min<jack_nframes_t>(frames - done, static_cast<jack_nframes_t>(kBlock - gFill)));
        for (int c = 0; c < kChannels; ++c)
            std::memcpy(gFrame[c] + kBlock + gFill, in[c] + done, take * sizeof(float));
        gFill += take;
        done += static_cast<jack_nframes_t>(take);
        if (gFill == kBlock) {
            Analyse();
            gFill = 0;
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "a") != 0 && std::strcmp(argv[2], "b") != 0)) return 2;
    gTransform = argv[2][0] == 'b';
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // JACK's threads inherit the mask
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() == 1) return 0;  // the parent is already gone
    if (gTransform) {
        gBuffer = fftwf_alloc_complex(kFrame);
        gPlan = fftwf_plan_dft_1d(kFrame, gBuffer, gBuffer, FFTW_FORWARD, FFTW_MEASURE);
        if (gPlan == nullptr) return 1;
    }
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        argv[1], static_cast<jack_options_t>(JackNoStartServer | JackUseExactName), &status);
    if (client == nullptr) return 1;
    for (int c = 0; c < kChannels; ++c) {
        const std::string name = "in_" + std::to_string(c + 1);
        gPorts[c] =
            jack_port_register(client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (gPorts[c] == nullptr) return 1;
    }
    jack_set_process_callback(client, Process, nullptr);
    if (jack_activate(client) != 0) return 1;
    int received = 0;
    sigwait(&stop, &received);
    jack_deactivate(client);
    jack_client_close(client);
    if (gPlan != nullptr) fftwf_destroy_plan(gPlan);
    if (gBuffer != nullptr) fftwf_free(gBuffer);
    return 0;
}
