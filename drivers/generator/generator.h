// SPDX-License-Identifier: GPL-3.0-or-later
// "Генератор сигналов": a driver that needs no hardware. Eight inputs of
// sample type 18 (ASIOSTInt32LSB), buffer sizes 64..8192 in steps of 64
// (preferred 512), sample rates 8000..192000 Hz (48000 by default).
//
// Signals (channel k = 1..8, n = sample number since start, t = n / rate):
//   x_k(n) = A_c sin(2 pi f_c t - (k - 1) * 45 deg)       common tone, A_c 0.25, f_c 1000 Hz
//          + A_t sin(2 pi (k * 1500) t)                   channel tone, A_t 0.125
//          + noise_k(n)                                   white, -80 dBFS rms, fixed seed
//          + (k == 8) A_s sin(phi_s(t mod T))             log sweep, A_s 0.1
//   phi_s(tau) = 2 pi f0 T / ln(f1/f0) * (exp(tau / T * ln(f1/f0)) - 1),
//   f0 = 100 Hz, f1 = 20000 Hz, T = 10 s; the sweep starts again every T.
//   Phases are taken as fmod(f * n, rate) / rate, exact for whole frequencies.
//   noise_k is uniform in [-a, a], a = sqrt(3) * 10^(-80/20), from xorshift32
//   seeded with 0x9E3779B9 * k, one draw per sample. The delivered sample is
//   round(x * 2147483647), clamped to the int32 range.
//
// Delivery: a thread of the driver fills half h (0, 1, 0, ...) of the double
// buffer and calls bufferSwitchTimeInfo (direct processing 1, time record with
// samplePosition, systemTime in ns of CLOCK_MONOTONIC, sampleRate and the
// three valid flags), or bufferSwitch when the host does not answer
// kAsioSupportsTimeInfo. Buffers are paced by an absolute-deadline clock at
// the nominal rate: buffer m is due at start + (m + 1) * size / rate.
//
// Settings live in the driver's own file "Генератор сигналов.ini" in
// $XDG_CONFIG_HOME/echolad/ (or ~/.config/echolad/), beside the other
// drivers' (drivers/common/driver_settings.h), read at init and written by the
// control panel. The test CLSID below reads no file and starts with the
// defaults.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/asio.h"
#include "capture/driver_interface.h"

namespace echolad::generator {

// The driver as listed in the bundled registry file.
inline constexpr Guid kGeneratorClsid{
    0xE5C1A9B0, 0x3F47, 0x4D2E, {0x9B, 0x61, 0x7A, 0x0C, 0x2D, 0x4E, 0x8F, 0x10}};
// The same driver with default settings and no settings file (tests).
inline constexpr Guid kGeneratorTestClsid{
    0xE5C1A9B0, 0x3F47, 0x4D2E, {0x9B, 0x61, 0x7A, 0x0C, 0x2D, 0x4E, 0x8F, 0x11}};

// future() selectors of this driver (window thread, before start).
// Test mode: opt points to an int32 n. n >= 0: the next start delivers exactly
// n buffers as fast as the host takes them, then none until stop; n < 0:
// paced delivery again. Returns ASE_SUCCESS.
inline constexpr int32_t kGeneratorSelectorTestBuffers = 0x47454E01;
// Settings: opt points to a GeneratorSettings to use from the next start
// (a running driver asks for a reset when rate or size change). ASE_SUCCESS.
inline constexpr int32_t kGeneratorSelectorSetSettings = 0x47454E02;
// Settings read back into the GeneratorSettings opt points to. ASE_SUCCESS.
inline constexpr int32_t kGeneratorSelectorGetSettings = 0x47454E03;

inline constexpr const char* kGeneratorSettingsFile = "Генератор сигналов.ini";

inline constexpr int kGeneratorChannels = kDriverInputs;
inline constexpr int32_t kMinBufferSize = kDriverMinBufferFrames;
inline constexpr int32_t kMaxBufferSize = kDriverMaxBufferFrames;
inline constexpr int32_t kBufferGranularity = 64;
inline constexpr int32_t kMinRate = 8000;
inline constexpr int32_t kMaxRate = 192000;

struct ChannelSignal {
    double commonAmplitude = 0.25;
    double commonPhaseDegrees = 0.0;  // lag behind channel 1
    double toneFrequency = 0.0;       // Hz
    double toneAmplitude = 0.125;
    double noiseDbfs = -80.0;  // rms; -200 or below: none
    double sweepAmplitude = 0.0;
};

struct GeneratorSettings {
    int32_t sampleRate = 48000;
    int32_t bufferSize = kDefaultBufferFrames;
    double commonFrequency = 1000.0;
    double sweepStart = 100.0;  // Hz
    double sweepEnd = 20000.0;  // Hz
    double sweepSeconds = 10.0;
    std::array<ChannelSignal, kGeneratorChannels> channels = DefaultChannels();

    static std::array<ChannelSignal, kGeneratorChannels> DefaultChannels() {
        std::array<ChannelSignal, kGeneratorChannels> c{};
        for (int k = 0; k < kGeneratorChannels; ++k) {
            c[k].commonPhaseDegrees = 45.0 * k;
            c[k].toneFrequency = 1500.0 * (k + 1);
        }
        c[kGeneratorChannels - 1].sweepAmplitude = 0.1;
        return c;
    }
};

// The signal of channel (0..7) at sample number n without its noise, before
// conversion. Used by the driver and by tests that check captured values
// (the noise stays below NoiseBound(channel) in magnitude).
double SignalValue(const GeneratorSettings& s, int channel, int64_t n);
double NoiseBound(const GeneratorSettings& s, int channel);
// Noise state per channel: seed and one step.
uint32_t NoiseSeed(int channel);
uint32_t NoiseStep(uint32_t& state);

// The signals a buffer at a time, equal to SignalValue within 1e-12, without a
// sine per sample: whole-hertz tones read one table of a sine period at the
// sample rate (the phase index steps by the frequency modulo the rate), and a
// phase offset is one rotation of that table's sine and cosine. Other tones and
// the sweep use SignalValue.
//   Prepare - allocates (the tables); not on the driver thread.
//   Fill    - driver thread; allocates nothing.
class SignalSource {
  public:
    void Prepare(const GeneratorSettings& s);
    // out[i] = SignalValue(s, channel, n0 + i) for i in 0..count-1.
    void Fill(int channel, int64_t n0, int32_t count, double* out) const noexcept;

  private:
    // The phase index of a whole frequency at sample n, and its step per sample.
    struct Tone {
        bool table = false;  // whole hertz: from the table
        int64_t step = 0;    // frequency modulo the rate
    };
    GeneratorSettings settings_;
    GeneratorSettings sweepOnly_;  // the settings with only the sweeps left
    std::vector<double> sine_;     // sin(2 pi m / rate), m = 0..rate-1
    std::vector<double> cosine_;   // cos(2 pi m / rate)
    Tone common_;
    std::array<Tone, kGeneratorChannels> tone_{};
    std::array<double, kGeneratorChannels> phaseCos_{};
    std::array<double, kGeneratorChannels> phaseSin_{};
};

// Settings with every value out of its range put back to its default.
GeneratorSettings Confined(GeneratorSettings s);

// Settings file text (INI, section [Generator] and [Channel1]..[Channel8]).
std::string SettingsToText(const GeneratorSettings& s);
GeneratorSettings SettingsFromText(const std::string& text);

}  // namespace echolad::generator
