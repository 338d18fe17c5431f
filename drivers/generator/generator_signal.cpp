// The generator's signals and its settings text; also compiled into tests
// that check captured values against the formula.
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

}  // namespace

GeneratorSettings Confined(GeneratorSettings s) {
    if (!(s.sampleRate >= kMinRate && s.sampleRate <= kMaxRate))
        s.sampleRate = GeneratorSettings{}.sampleRate;
    if (!ValidSizeValue(s.bufferSize)) s.bufferSize = GeneratorSettings{}.bufferSize;
    if (!(s.sweepStart > 0) || !(s.sweepEnd > 0) || !(s.sweepSeconds > 0)) {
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

std::string SettingsToText(const GeneratorSettings& s) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(17);
    out << "[Generator]\nSampleRate=" << s.sampleRate << "\nBufferSize=" << s.bufferSize
        << "\nCommonFrequency=" << s.commonFrequency << "\nSweepStart=" << s.sweepStart
        << "\nSweepEnd=" << s.sweepEnd << "\nSweepSeconds=" << s.sweepSeconds << "\n";
    for (int k = 0; k < 8; ++k) {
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
            for (int k = 0; k < 8; ++k)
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
            if (key == "SampleRate") s.sampleRate = static_cast<int32_t>(v);
            if (key == "BufferSize") s.bufferSize = static_cast<int32_t>(v);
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
