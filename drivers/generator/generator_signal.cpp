// SPDX-License-Identifier: GPL-3.0-or-later
// The generator's signals and its settings text; also compiled into tests
// that check captured values against the formula.
#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>

#include "drivers/generator/generator.h"

namespace echolad::generator {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

bool ValidSizeValue(int32_t size) {
    return size >= kMinBufferSize && size <= kMaxBufferSize && size % kBufferGranularity == 0;
}

double PhaseFraction(double frequency, int64_t n, int32_t rate) {
    return std::fmod(frequency * static_cast<double>(n), static_cast<double>(rate)) / rate;
}

// A number from the settings brought into [lo, hi]; NaN counts as 0 first.
double Within(double v, double lo, double hi) {
    if (std::isnan(v)) v = 0.0;
    return std::clamp(v, lo, hi);
}

// A number from the settings made an int32 without overflow: NaN is 0, and
// values beyond the int32 range stop at its ends (which no range check takes).
int32_t ToInt32(double v) {
    return static_cast<int32_t>(Within(v, -2147483648.0, 2147483647.0));
}

}  // namespace

// The doubles are brought into the ranges the control panel offers, so that
// no product or conversion later overflows (a tone of 1e308 Hz would make
// every sample NaN).
GeneratorSettings Confined(GeneratorSettings s) {
    s.commonFrequency = Within(s.commonFrequency, 1.0, 96000.0);
    s.sweepStart = Within(s.sweepStart, 0.0, 96000.0);
    s.sweepEnd = Within(s.sweepEnd, 0.0, 96000.0);
    s.sweepSeconds = Within(s.sweepSeconds, 0.0, 3600.0);
    for (ChannelSignal& c : s.channels) {
        c.commonAmplitude = Within(c.commonAmplitude, 0.0, 1.0);
        c.commonPhaseDegrees = Within(c.commonPhaseDegrees, -360.0, 360.0);
        c.toneFrequency = Within(c.toneFrequency, 0.0, 96000.0);
        c.toneAmplitude = Within(c.toneAmplitude, 0.0, 1.0);
        c.noiseDbfs = Within(c.noiseDbfs, -200.0, 0.0);
        c.sweepAmplitude = Within(c.sweepAmplitude, 0.0, 1.0);
    }
    if (!(s.sampleRate >= kMinRate && s.sampleRate <= kMaxRate))
        s.sampleRate = GeneratorSettings{}.sampleRate;
    if (!ValidSizeValue(s.bufferSize)) s.bufferSize = GeneratorSettings{}.bufferSize;
    // A sweep needs two different frequencies above 0 (its phase divides by
    // the logarithm of their ratio) and a length.
    if (!(s.sweepStart > 0) || !(s.sweepEnd > 0) || !(s.sweepSeconds > 0) ||
        s.sweepStart == s.sweepEnd) {
        const GeneratorSettings d;
        s.sweepStart = d.sweepStart;
        s.sweepEnd = d.sweepEnd;
        s.sweepSeconds = d.sweepSeconds;
    }
    return s;
}

uint32_t NoiseSeed(int channel) {
    return 0x9E3779B9u * static_cast<uint32_t>(channel + 1);
}

uint32_t NoiseStep(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

double NoiseBound(const GeneratorSettings& s, int channel) {
    const double db = s.channels[channel].noiseDbfs;
    return db <= -200.0 ? 0.0 : std::sqrt(3.0) * std::pow(10.0, db / 20.0);
}

double SignalValue(const GeneratorSettings& s, int channel, int64_t n) {
    const ChannelSignal& c = s.channels[channel];
    double x = 0.0;
    if (c.commonAmplitude != 0.0)
        x += c.commonAmplitude *
             std::sin(kTwoPi * PhaseFraction(s.commonFrequency, n, s.sampleRate) -
                      c.commonPhaseDegrees * (kTwoPi / 360.0));
    if (c.toneAmplitude != 0.0)
        x += c.toneAmplitude * std::sin(kTwoPi * PhaseFraction(c.toneFrequency, n, s.sampleRate));
    if (c.sweepAmplitude != 0.0) {
        const auto period = static_cast<int64_t>(std::llround(s.sweepSeconds * s.sampleRate));
        const double tau = static_cast<double>(period > 0 ? n % period : n) / s.sampleRate;
        const double l = std::log(s.sweepEnd / s.sweepStart);
        const double phase =
            kTwoPi * s.sweepStart * s.sweepSeconds / l * (std::exp(tau / s.sweepSeconds * l) - 1.0);
        x += c.sweepAmplitude * std::sin(phase);
    }
    return x;
}

void SignalSource::Prepare(const GeneratorSettings& s) {
    settings_ = s;
    const int32_t rate = s.sampleRate;
    auto whole = [rate](double f) {
        Tone t;
        // Whole hertz within a range where f x n stays exact for years of samples.
        if (rate > 0 && f >= 0.0 && f <= 1e6 && f == std::floor(f)) {
            t.table = true;
            t.step = static_cast<int64_t>(f) % rate;
        }
        return t;
    };
    sweepOnly_ = s;
    for (ChannelSignal& c : sweepOnly_.channels) c.commonAmplitude = c.toneAmplitude = 0.0;
    common_ = whole(s.commonFrequency);
    for (int c = 0; c < kGeneratorChannels; ++c) {
        tone_[c] = whole(s.channels[c].toneFrequency);
        const double phi = s.channels[c].commonPhaseDegrees * (kTwoPi / 360.0);
        phaseCos_[c] = std::cos(phi);
        phaseSin_[c] = std::sin(phi);
    }
    sine_.assign(rate > 0 ? rate : 0, 0.0);
    cosine_.assign(rate > 0 ? rate : 0, 0.0);
    for (int32_t m = 0; m < rate; ++m) {
        // The same argument as SignalValue's, so the tone values agree exactly.
        const double a = kTwoPi * (static_cast<double>(m) / rate);
        sine_[m] = std::sin(a);
        cosine_[m] = std::cos(a);
    }
}

void SignalSource::Fill(int channel, int64_t n0, int32_t count, double* out) const noexcept {
    const ChannelSignal& c = settings_.channels[channel];
    const int64_t rate = settings_.sampleRate;
    for (int32_t i = 0; i < count; ++i) out[i] = 0.0;
    // sin(2 pi m / rate - phi) = sin(a) cos(phi) - cos(a) sin(phi).
    auto addTone = [&](const Tone& t, double amplitude, double pc, double ps) {
        int64_t m = ((t.step * (n0 % rate)) % rate + rate) % rate;
        for (int32_t i = 0; i < count; ++i) {
            out[i] += amplitude * (sine_[m] * pc - cosine_[m] * ps);
            m += t.step;
            if (m >= rate) m -= rate;
        }
    };
    bool direct = false;
    if (c.commonAmplitude != 0.0) {
        if (common_.table)
            addTone(common_, c.commonAmplitude, phaseCos_[channel], phaseSin_[channel]);
        else
            direct = true;
    }
    if (c.toneAmplitude != 0.0) {
        if (tone_[channel].table)
            addTone(tone_[channel], c.toneAmplitude, 1.0, 0.0);
        else
            direct = true;
    }
    if (direct) {
        for (int32_t i = 0; i < count; ++i) out[i] = SignalValue(settings_, channel, n0 + i);
        return;
    }
    if (c.sweepAmplitude != 0.0) {
        // The sweep alone, through the formula (one channel by default).
        for (int32_t i = 0; i < count; ++i) out[i] += SignalValue(sweepOnly_, channel, n0 + i);
    }
}

std::string SettingsToText(const GeneratorSettings& s) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << "[Generator]\nSampleRate=" << s.sampleRate << "\nBufferSize=" << s.bufferSize
        << "\nCommonFrequency=" << s.commonFrequency << "\nSweepStart=" << s.sweepStart
        << "\nSweepEnd=" << s.sweepEnd << "\nSweepSeconds=" << s.sweepSeconds << "\n";
    for (int k = 0; k < kGeneratorChannels; ++k) {
        const ChannelSignal& c = s.channels[k];
        out << "\n[Channel" << k + 1 << "]\nCommonAmplitude=" << c.commonAmplitude
            << "\nCommonPhase=" << c.commonPhaseDegrees << "\nToneFrequency=" << c.toneFrequency
            << "\nToneAmplitude=" << c.toneAmplitude << "\nNoiseDbfs=" << c.noiseDbfs
            << "\nSweepAmplitude=" << c.sweepAmplitude << "\n";
    }
    return out.str();
}

GeneratorSettings SettingsFromText(const std::string& text) {
    GeneratorSettings s;
    std::istringstream in(text);
    std::string line;
    int channel = -1;  // -1: [Generator]
    bool known = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            known = true;
            channel = -2;
            if (line == "[Generator]") channel = -1;
            for (int k = 0; k < kGeneratorChannels; ++k)
                if (line == "[Channel" + std::to_string(k + 1) + "]") channel = k;
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!known || eq == std::string::npos || channel == -2) continue;
        const std::string key = line.substr(0, eq);
        std::istringstream value(line.substr(eq + 1));
        value.imbue(std::locale::classic());
        double v = 0.0;
        if (!(value >> v)) continue;
        if (channel == -1) {
            if (key == "SampleRate") s.sampleRate = ToInt32(v);
            if (key == "BufferSize") s.bufferSize = ToInt32(v);
            if (key == "CommonFrequency") s.commonFrequency = v;
            if (key == "SweepStart") s.sweepStart = v;
            if (key == "SweepEnd") s.sweepEnd = v;
            if (key == "SweepSeconds") s.sweepSeconds = v;
        } else {
            ChannelSignal& c = s.channels[channel];
            if (key == "CommonAmplitude") c.commonAmplitude = v;
            if (key == "CommonPhase") c.commonPhaseDegrees = v;
            if (key == "ToneFrequency") c.toneFrequency = v;
            if (key == "ToneAmplitude") c.toneAmplitude = v;
            if (key == "NoiseDbfs") c.noiseDbfs = v;
            if (key == "SweepAmplitude") c.sweepAmplitude = v;
        }
    }
    return Confined(s);
}

}  // namespace echolad::generator
