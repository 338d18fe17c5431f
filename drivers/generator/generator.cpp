// SPDX-License-Identifier: GPL-3.0-or-later
// The signal generator driver module. See generator.h for the signals and
// capture/driver_module.h for the contract it keeps.
#include "drivers/generator/generator.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "capture/driver_module.h"
#include "capture/panel_process.h"
#include "drivers/common/driver_base.h"
#include "drivers/common/driver_settings.h"
#include "drivers/common/float_to_driver_samples.h"
#include "drivers/common/panel_program.h"
#include "platform/monotonic_clock.h"
#include "platform/text_file.h"

namespace echolad::generator {

namespace {

constexpr char kPanelProgram[] = "echolad-generator-panel";
// The test mode's pause between looks at the stop flag once its buffers are out.
constexpr int64_t kIdleLookNanos = 1000000;  // 1 ms

void Anchor() {}

// The settings in the file at path; false (and s untouched) when it cannot be read.
bool ReadSettings(const std::string& path, GeneratorSettings& s) {
    const TextFile file = ReadTextFile(path);
    if (file.status != TextFileStatus::Read) return false;
    s = SettingsFromText(file.text);
    return true;
}

constexpr DriverFace kGeneratorFace{
    "Internal", "Вход ", {kMinBufferSize, kMaxBufferSize, kBufferGranularity}};

bool ValidRate(double rate) {
    return rate >= kMinRate && rate <= kMaxRate;
}

}  // namespace

namespace {

class GeneratorDriver final : public DriverBase {
  public:
    GeneratorDriver(const Guid& clsid, bool useSettingsFile)
        : DriverBase(clsid, kGeneratorFace), useSettingsFile_(useSettingsFile) {}

    ASIOBool init(void*) override {
        if (useSettingsFile_) ReadSettings(place_.Path(kGeneratorSettingsFile, false), settings_);
        return ASIOTrue;
    }
    void getDriverName(char* name) override {
        CopyInterfaceString("Signal generator", name, kDriverNameSize);
    }
    int32_t getDriverVersion() override { return 1; }
    void getErrorMessage(char* text) override {
        CopyInterfaceString(error_, text, kErrorMessageSize);
    }

    ASIOError start() override {
        if (!buffers_.Created()) return ASE_InvalidMode;
        if (running_) return ASE_OK;
        lastBuffer_.Clear();  // no delivery runs yet
        // Relaxed: the thread is created after this store, which orders it.
        stopRequested_.store(false, std::memory_order_relaxed);
        running_ = true;
        thread_ = std::thread([this] { Run(); });
        return ASE_OK;
    }
    ASIOError stop() override {
        if (!running_) return ASE_OK;
        // Relaxed: join below is the synchronisation; the flag only ends the loop.
        stopRequested_.store(true, std::memory_order_relaxed);
        thread_.join();
        running_ = false;
        return ASE_OK;
    }
    ASIOError getLatencies(int32_t* input, int32_t* output) override {
        if (input) *input = active_.bufferSize;
        if (output) *output = 0;
        return ASE_OK;
    }
    ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferred,
                            int32_t* granularity) override {
        if (minSize) *minSize = Sizes().min;
        if (maxSize) *maxSize = Sizes().max;
        if (preferred) *preferred = settings_.bufferSize;
        if (granularity) *granularity = Sizes().granularity;
        return ASE_OK;
    }
    ASIOError canSampleRate(ASIOSampleRate rate) override {
        return ValidRate(rate) && rate == std::floor(rate) ? ASE_OK : ASE_NoClock;
    }
    ASIOError getSampleRate(ASIOSampleRate* rate) override {
        if (rate == nullptr) return ASE_InvalidParameter;
        *rate = running_ ? active_.sampleRate : settings_.sampleRate;
        return ASE_OK;
    }
    ASIOError setSampleRate(ASIOSampleRate rate) override {
        if (canSampleRate(rate) != ASE_OK) return ASE_NoClock;
        GeneratorSettings s = settings_;
        s.sampleRate = static_cast<int32_t>(rate);
        ApplySettings(s);
        return ASE_OK;
    }
    // The panel is a program of its own next to the module
    // (echolad-generator-panel, Qt): it edits the settings file and exits 0
    // when the user accepted. It runs beside the window
    // (capture/panel_process.h); its answer is applied when the host
    // reports its end.
    ASIOError controlPanel() override {
        if (!useSettingsFile_) return ASE_NotPresent;
        if (panel_.Running()) return ASE_OK;
        const std::string path = place_.Path(kGeneratorSettingsFile, true);
        if (path.empty() || !SaveSettings(path)) {
            error_ = "Настройки генератора не записать";
            return ASE_NotPresent;
        }
        const std::string program =
            ModuleFolder(reinterpret_cast<const void*>(&Anchor)) + kPanelProgram;
        if (!panel_.Open(program, {path}, [this](int status) { TakePanelAnswer(status); })) {
            error_ = "Окно настроек генератора не запустить";
            return ASE_NotPresent;
        }
        return ASE_OK;
    }
    ASIOError future(int32_t selector, void* opt) override {
        switch (selector) {
            case kGeneratorSelectorTestBuffers:
                if (opt == nullptr) return ASE_InvalidParameter;
                testBuffers_ = *static_cast<const int32_t*>(opt);
                return ASE_SUCCESS;
            case kGeneratorSelectorSetSettings:
                if (opt == nullptr) return ASE_InvalidParameter;
                ApplySettings(Confined(*static_cast<const GeneratorSettings*>(opt)));
                return ASE_SUCCESS;
            case kGeneratorSelectorGetSettings:
                if (opt == nullptr) return ASE_InvalidParameter;
                *static_cast<GeneratorSettings*>(opt) = settings_;
                return ASE_SUCCESS;
            case kFutureSetDriverPlace:
                return place_.Take(selector, opt) ? ASE_SUCCESS : ASE_InvalidParameter;
            case kFuturePanelWatch:
                if (opt == nullptr) return ASE_InvalidParameter;
                *static_cast<int*>(opt) = panel_.WatchFd();
                return ASE_SUCCESS;
            case kFuturePanelEnded: {
                int status = -1;
                if (!panel_.Reap(status)) return ASE_NotPresent;
                const bool applied = TakePanelAnswer(status);
                if (opt != nullptr) *static_cast<PanelOutcome*>(opt) = {status, applied ? 1 : 0};
                return ASE_SUCCESS;
            }
            default:
                return ASE_InvalidParameter;
        }
    }

  private:
    void BuffersCreated() override {
        canReset_ = HostSupports(kAsioResetRequest);
        active_.bufferSize = buffers_.Size();
        active_.sampleRate = settings_.sampleRate;
        // No delivery runs yet: slot 0 is the one it starts with.
        slots_[0].settings = settings_;
        slots_[0].source.Prepare(slots_[0].settings);
        // Sequentially consistent: see PublishSignals.
        published_.store(0);
        inUse_.store(0);
        // Made here, never on the driver thread.
        signal_.assign(static_cast<std::size_t>(buffers_.Size()), 0.0);
    }

    struct SignalSlot {
        GeneratorSettings settings;
        SignalSource source;  // prepared with settings
    };

    ~GeneratorDriver() {
        panel_.Stop();
        disposeBuffers();
    }

    struct Active {
        int32_t bufferSize = 0;
        int32_t sampleRate = 0;
    };

    // New settings: the signals change at once, also while delivering (the
    // next buffer has them); a change of rate or size under existing buffers
    // goes through the host's reset, as a real driver's.
    void ApplySettings(const GeneratorSettings& s) {
        const bool needsReset = buffers_.Created() && (s.sampleRate != active_.sampleRate ||
                                                       s.bufferSize != active_.bufferSize);
        settings_ = s;
        if (buffers_.Created()) {
            GeneratorSettings signals = s;
            // The running buffers keep their rate and size.
            signals.sampleRate = active_.sampleRate;
            signals.bufferSize = active_.bufferSize;
            PublishSignals(signals);
        }
        if (needsReset && canReset_ && callbacks_ != nullptr)
            callbacks_->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
    }

    // The panel program's end: exit status 0 means the user accepted and the
    // settings file holds the new settings. True when they were applied.
    bool TakePanelAnswer(int status) {
        if (status != 0) return false;
        GeneratorSettings chosen;
        if (!ReadSettings(place_.Path(kGeneratorSettingsFile, false), chosen)) {
            error_ = "Настройки генератора не прочесть";
            return false;
        }
        error_ = "";
        ApplySettings(chosen);
        return true;
    }

    // Prepares the slot the delivery does not use and hands it over; the
    // delivery takes it at its next buffer. The slot free for writing is the
    // one not published, once the delivery has moved onto the published one
    // (inUse_): a second change within one buffer waits for that, at most a
    // buffer's time (bounded; a delivery that does not move keeps the change
    // for the next start).
    void PublishSignals(const GeneratorSettings& signals) {
        // seq_cst for published_ and inUse_: the delivery stores inUse_ and
        // then loads published_, this thread the other way round; only a
        // single order of the four makes the free slot certain.
        const int current = published_.load();
        if (running_) {
            const int64_t deadline = MonotonicNanos() + 2 * kNanosPerSecond;
            while (inUse_.load() != current) {
                if (MonotonicNanos() > deadline) return;
                SleepUntilNanos(MonotonicNanos() + kIdleLookNanos);
            }
        }
        const int next = 1 - current;
        slots_[next].settings = signals;
        slots_[next].source.Prepare(signals);
        published_.store(next);
    }

    // The slot the delivery uses for its next buffer (delivery thread).
    int TakeSlot() noexcept {
        // Sequentially consistent: see PublishSignals.
        const int slot = published_.load();
        inUse_.store(slot);
        return slot;
    }

    bool SaveSettings(const std::string& path) {
        std::ofstream out(path, std::ios::trunc);
        out << SettingsToText(settings_);
        return static_cast<bool>(out);
    }

    void Fill(int half, int64_t position, const SignalSlot& slot) {
        const int32_t size = active_.bufferSize;
        const GeneratorSettings& s = slot.settings;
        for (int c = 0; c < kGeneratorChannels; ++c) {
            int32_t* halves = buffers_.Halves(c);
            if (halves == nullptr) continue;
            int32_t* out = halves + static_cast<std::size_t>(half) * size;
            const double bound = NoiseBound(s, c);
            slot.source.Fill(c, position, size, signal_.data());
            for (int32_t f = 0; f < size; ++f) {
                double x = signal_[f];
                const uint32_t r = NoiseStep(noise_[c]);
                if (bound > 0.0) x += bound * (static_cast<double>(r) / 2147483647.5 - 1.0);
                out[f] = FloatToInt32Sample(x);
            }
        }
    }

    void Run() {
        const int32_t size = active_.bufferSize;
        const int32_t rate = active_.sampleRate;
        for (int c = 0; c < kGeneratorChannels; ++c) noise_[c] = NoiseSeed(c);
        int64_t buffers = testBuffers_;  // < 0: paced, endless
        const int64_t start = MonotonicNanos();
        int64_t position = 0;
        int half = 0;
        // Relaxed: a lone stop flag; stop() joins the thread afterwards.
        while (!stopRequested_.load(std::memory_order_relaxed)) {
            const int slot = TakeSlot();
            if (buffers == 0) {  // test mode done: idle until stop
                SleepUntilNanos(MonotonicNanos() + kIdleLookNanos);
                continue;
            }
            Fill(half, position, slots_[slot]);
            const int64_t frames = position + size;
            if (buffers < 0) {
                // Absolute deadline of this buffer: start + frames / rate, exact in ns.
                SleepUntilNanos(start + (frames / rate) * kNanosPerSecond +
                                (frames % rate) * kNanosPerSecond / rate);
                if (stopRequested_.load(std::memory_order_relaxed)) break;
            }
            HandOver(half, position, MonotonicNanos(), rate, 0);
            position = frames;
            half ^= 1;
            if (buffers > 0) --buffers;
        }
    }

    const bool useSettingsFile_;
    GeneratorSettings settings_;  // what the next createBuffers uses
    Active active_;               // what the current buffers were made for
    bool running_ = false;
    bool canReset_ = false;
    int32_t testBuffers_ = -1;
    // The signals of the current buffers, two slots so that new ones are
    // prepared while the delivery reads the others (see PublishSignals).
    std::array<SignalSlot, 2> slots_;
    std::atomic<int> published_{0};  // the slot the delivery takes next
    std::atomic<int> inUse_{0};      // the slot the delivery took last
    PanelProcess panel_;
    DriverSettingsPlace place_;   // where the settings file lives (window thread)
    std::vector<double> signal_;  // one channel's buffer before noise and conversion
    std::array<uint32_t, kGeneratorChannels> noise_{};
    std::thread thread_;
    std::atomic<bool> stopRequested_{false};
    const char* error_ = "";
};

}  // namespace
}  // namespace echolad::generator

ECHOLAD_DRIVER_FACTORY {
    using namespace echolad;
    if (driver == nullptr) return ASE_InvalidParameter;
    *driver = nullptr;
    if (clsid == nullptr) return ASE_InvalidParameter;
    if (*clsid == generator::kGeneratorClsid)
        *driver = new generator::GeneratorDriver(*clsid, true);
    else if (*clsid == generator::kGeneratorTestClsid)
        *driver = new generator::GeneratorDriver(*clsid, false);
    else
        return ASE_NotPresent;
    return ASE_OK;
}
