// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/form/recording_commands.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <new>

#include "capture/store.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr char kFragmentName[] = "Фрагмент.wav";

int16_t ChannelsFor(uint8_t selected) {
    return selected == kAllChannels ? kChannelCount : 1;
}

}  // namespace

std::string RecordingFileName(const std::tm& localTime, int milliseconds) {
    char text[256];
    // Integer conversions only: no locale is involved.
    std::snprintf(text, sizeof text, "%.4d%.2d%.2d%.2d%.2d%.2d%.1d", localTime.tm_year + 1900,
                  localTime.tm_mon + 1, localTime.tm_mday, localTime.tm_hour, localTime.tm_min,
                  localTime.tm_sec, milliseconds / 100);
    return text;
}

std::string RecordingFileName() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return RecordingFileName(local, static_cast<int>(millis));
}

FragmentSpans FragmentSpansFor(int32_t ringWritePos) {
    // The newest sample is at ringWritePos - 1 and the oldest kept one
    // kFragmentFrames - 1 positions before it, cyclically over
    // kRingPositions (1048577) positions.
    const int32_t newest = (ringWritePos - 1 + kRingPositions) % kRingPositions;
    const int32_t oldest = (newest - (kFragmentFrames - 1) + kRingPositions) % kRingPositions;
    FragmentSpans spans;
    spans.first = oldest;
    if (oldest <= newest) {
        spans.firstCount = kFragmentFrames;
        spans.secondCount = 0;
    } else {
        spans.firstCount = kRingPositions - oldest;
        spans.secondCount = newest + 1;
    }
    return spans;
}

void RecordingCommands::EnableChannelButtons() {
    for (auto& button : model_.sbChannel) button.enabled = true;
    model_.sbChannelAll.enabled = true;
}

void RecordingCommands::sbRecordClick(bool driverOpen, bool capturing) {
    if (model_.sbRecord.down) {
        if (!driverOpen) return;  // the button changes its look only
        if (!capturing) {
            // No file that nothing would fill: the button changes its look only.
            Tell("Запись не начата: захват не идёт");
            return;
        }
        const uint8_t selected = SelectedChannel.load(std::memory_order_relaxed);
        const std::string name = RecordsDir + RecordingFileName() + ".wav";
        try {
            // Another instance may record under the same time stamp: its
            // file is kept, ours moves on to "NAME-2.wav".
            firstName_ = WavCreate(name, SampleRate, ChannelsFor(selected), WavExisting::Keep);
        } catch (const std::exception& error) {
            // The handler ends here; the button stays down, the channel
            // buttons keep their states.
            host_.ShowError(error.what());
            return;
        }
        errorShown_ = false;
        lastPart_ = 1;
        partAtOpen_ = 1;
        cut_ = false;
        cuts_ = 0;
        frameBytes_ = static_cast<uint32_t>(ChannelsFor(selected)) * sizeof(float);
        lostInEarlierFiles_ = 0;
        lostTold_ = 0;
        repeatedInEarlierFiles_ = 0;
        repeatedTold_ = 0;
        lateInEarlierFiles_ = 0;
        lateTold_ = 0;
        StartLossCount();
        for (int k = 0; k < kChannelCount; ++k) model_.sbChannel[k].enabled = (selected == k + 1);
        model_.sbChannelAll.enabled = (selected == kAllChannels);
    } else {
        // Also without a driver: one that went away (a reset it could not
        // survive) must not keep the recording open and the channels locked.
        FinishRecording();
        EnableChannelButtons();
    }
}

void RecordingCommands::FinishRecording() {
    if (WavStream.IsOpen()) {
        const uint64_t lost = LostFrames();
        const uint64_t repeated = RepeatedFramesSoFar();
        const uint64_t late = LateCyclesSoFar();
        const WavCloseResult result = WavClose();
        // Counted before anything is told: every part is in the summary.
        lostInEarlierFiles_ = lost;
        repeatedInEarlierFiles_ = repeated;
        lateInEarlierFiles_ = late;
        if (result.fileCount > 0) lastPart_ = result.fileCount;  // the latest part's number
        TellSourceCuts();
        ReportClose(result, false);
    }
    EndRecording();
}

namespace {
int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace

void RecordingCommands::PollErrors() {
    if (!WavStream.IsOpen()) return;
    if (!errorShown_) {
        const std::string error = WavPollError();
        if (!error.empty()) {
            errorShown_ = true;
            if (errorReport_)
                errorReport_(error);
            else
                host_.ShowError(error);
        }
    }
    TellSourceCuts();
    const uint64_t lost = LostFrames();
    if (lost > lostTold_ && SteadyMs() >= nextTellMs_) {
        Tell("Запись \u00AB" + firstName_ + "\u00BB, файл \u00AB" + PartName(CurrentPart()) +
             "\u00BB: потеряно кадров: " + std::to_string(lost));
        lostTold_ = lost;
        nextTellMs_ = SteadyMs() + 1000;
    }
    const uint64_t repeated = RepeatedFramesSoFar();
    if (repeated > repeatedTold_) {
        Tell("Запись \u00AB" + firstName_ + "\u00BB, файл \u00AB" + PartName(CurrentPart()) +
             "\u00BB: повторено кадров: " + std::to_string(repeated) +
             " (время источника не сдвинулось: период пришёл дважды)");
        repeatedTold_ = repeated;
    }
    const uint64_t late = LateCyclesSoFar();
    if (late > lateTold_) {
        Tell("Запись \u00AB" + firstName_ + "\u00BB, файл \u00AB" + PartName(CurrentPart()) +
             "\u00BB: поздних циклов источника: " + std::to_string(late) +
             " (время прочитано на период вперёд; данные могли быть и следующего периода)");
        lateTold_ = late;
    }
}

uint64_t RecordingCommands::LostFrames() const {
    if (!WavStream.IsOpen()) return lostInEarlierFiles_;
    // Relaxed: a statistic of the intake's.
    // A jump taken back may step the count below where this file began.
    const uint64_t now = SkippedFrames.load(std::memory_order_relaxed);
    const uint64_t skipped = now > skippedAtStart_ ? now - skippedAtStart_ : 0;
    return lostInEarlierFiles_ + skipped + WavDroppedBytes() / frameBytes_;
}

uint64_t RecordingCommands::RepeatedFramesSoFar() const {
    if (!WavStream.IsOpen()) return repeatedInEarlierFiles_;
    // Relaxed: a statistic of the intake's.
    return repeatedInEarlierFiles_ + RepeatedFrames.load(std::memory_order_relaxed) -
           repeatedAtStart_;
}

uint64_t RecordingCommands::LateCyclesSoFar() const {
    if (!WavStream.IsOpen()) return lateInEarlierFiles_;
    // Relaxed: a statistic of the intake's.
    return lateInEarlierFiles_ + LateCycles.load(std::memory_order_relaxed) - lateAtStart_;
}

void RecordingCommands::TellSourceCuts() {
    // The writer's cuts at a break in the source (the driver marked it).
    const uint32_t cuts = WavCutsDone();
    if (cuts <= sourceCutsTold_) return;
    cuts_ += static_cast<int>(cuts - sourceCutsTold_);
    sourceCutsTold_ = cuts;
    Tell("Запись \u00AB" + firstName_ +
         "\u00BB: источник прерывался; запись продолжена в файле \u00AB" + PartName(CurrentPart()) +
         "\u00BB (разрывов: " + std::to_string(cuts_) + ")");
}

void RecordingCommands::StartLossCount() {
    sourceCutsTold_ = 0;
    // Relaxed: a statistic of the intake's.
    skippedAtStart_ = SkippedFrames.load(std::memory_order_relaxed);
    repeatedAtStart_ = RepeatedFrames.load(std::memory_order_relaxed);
    lateAtStart_ = LateCycles.load(std::memory_order_relaxed);
}

void RecordingCommands::Tell(const std::string& text) const {
    if (errorReport_)
        errorReport_(text);
    else
        host_.LogEvent(text);
}

int RecordingCommands::CurrentPart() const {
    // The part the file was opened as, and one more for each cut the writer
    // has made at a break in the source since (a 4 GiB seam is told apart).
    return partAtOpen_ + static_cast<int>(WavStream.IsOpen() ? WavCutsDone() : 0);
}

std::string RecordingCommands::PartName(int part) const {
    return part > 1 ? WavPartName(firstName_, part) : firstName_;
}

void RecordingCommands::CaptureCut() {
    if (!WavStream.IsOpen() || !model_.sbRecord.down) return;
    const uint64_t lost = LostFrames();
    const uint64_t repeated = RepeatedFramesSoFar();
    const uint64_t late = LateCyclesSoFar();
    const WavCloseResult result = WavClose();
    lostInEarlierFiles_ = lost;
    repeatedInEarlierFiles_ = repeated;
    lateInEarlierFiles_ = late;
    TellSourceCuts();
    ReportClose(result, false);
    lastPart_ = result.fileCount;
    cut_ = true;
    ++cuts_;
    const std::string last = PartName(lastPart_);
    Tell("Запись прервана: захват остановлен, файл \u00AB" + last +
         "\u00BB закончен; запись продолжится в следующем файле, когда захват возобновится");
}

void RecordingCommands::CaptureResumed() {
    if (!cut_) return;
    if (!model_.sbRecord.down) {
        EndRecording();
        return;
    }
    const int part = lastPart_ + 1;
    std::string name;
    try {
        name = WavCreatePart(firstName_, part, SampleRate,
                             static_cast<int16_t>(frameBytes_ / sizeof(float)));
    } catch (const std::exception& error) {
        Tell(std::string("Запись не продолжена: ") + error.what());
        EndRecording();
        return;
    }
    cut_ = false;
    lastPart_ = part;
    partAtOpen_ = part;
    errorShown_ = false;
    StartLossCount();
    Tell("Запись продолжена после разрыва в файле \u00AB" + name + "\u00BB");
}

void RecordingCommands::EndRecording() {
    if (firstName_.empty()) return;
    Tell("Запись \u00AB" + firstName_ + "\u00BB закончена: файлов " + std::to_string(lastPart_) +
         ", разрывов " + std::to_string(cuts_) +
         ", потеряно кадров: " + std::to_string(lostInEarlierFiles_) +
         ", повторено кадров: " + std::to_string(repeatedInEarlierFiles_) +
         ", поздних циклов: " + std::to_string(lateInEarlierFiles_) +
         (lastPart_ > 1 ? "; последний файл \u00AB" + PartName(lastPart_) + "\u00BB" : ""));
    firstName_.clear();
    cut_ = false;
}

void RecordingCommands::ReportClose(const WavCloseResult& result, bool isFragment) {
    // A recording ends also when nobody watches (a long run, a driver that
    // failed, the session's end): what it has to say goes to the status and
    // stderr. A fragment is the user's own command: its errors in a box.
    const auto report = [this, isFragment](const std::string& text) {
        if (isFragment)
            host_.ShowError(text);
        else
            Tell(text);
    };
    if (!result.error.empty()) {
        if (!errorShown_) report(result.error);
    } else if (result.droppedAppends > 0) {
        // Appends refused by a full ring leave gaps: the file is not a
        // faithful recording, so say so.
        char text[160];
        std::snprintf(text, sizeof text, "Запись неполна: пропущено %llu байт (%llu блоков).",
                      static_cast<unsigned long long>(result.droppedBytes),
                      static_cast<unsigned long long>(result.droppedAppends));
        report(text);
    }
    // The files a 4 GiB seam added (a recording resumed after a cut opened
    // its file as a later part already).
    if (!isFragment && result.fileCount > partAtOpen_ + static_cast<int>(sourceCutsTold_)) {
        char text[160];
        std::snprintf(text, sizeof text,
                      "Запись длиннее 4 ГиБ продолжена в следующих файлах: всего файлов %d.",
                      result.fileCount);
        Tell(text);
    }
    errorShown_ = false;
}

void RecordingCommands::sbFrameClick() {
    // A fragment is refused while recording.
    if (model_.sbRecord.down) return;
    // From here on the intake drops every buffer until the fragment timer has
    // fired. Sequentially consistent: the store and WaitForIntakeIdle's load
    // are in one total order with the intake's pass count and guard load.
    FragmentHoldOff.store(true, std::memory_order_seq_cst);
    model_.WriteFrameTimer.enabled = true;
    model_.sbFrame.enabled = false;
    // A pass that got past its guard just before the store above may still
    // be writing: wait for it. Every later pass sees the flag and drops its
    // buffer, and the passes that ended happen-before the reads below.
    WaitForIntakeIdle();
    // The blocks posted so far are taken (and analysed) first.
    host_.ProcessMessages();

    // The fragment file replaces an existing one.
    const uint8_t selected = SelectedChannel.load(std::memory_order_relaxed);
    try {
        WavCreate(RecordsDir + kFragmentName, SampleRate, ChannelsFor(selected));
    } catch (const std::exception& error) {
        host_.ShowError(error.what());  // sbFrame comes back with the timer
        return;
    }

    // Write in time order; the file is always closed, the staging array
    // always freed, also when an error leaves early.
    std::string failure;
    {
        // Relaxed: WaitForIntakeIdle above ordered the intake's ring writes
        // and its position before these reads.
        const FragmentSpans spans = FragmentSpansFor(RingWritePos.load(std::memory_order_relaxed));
        if (selected == kAllChannels) {
            std::unique_ptr<float[]> staging(
                new (std::nothrow) float[static_cast<std::size_t>(kChannelCount) * 1048576]);
            if (!staging) {
                failure = "Недостаточно памяти для записи фрагмента.";
            } else {
                std::size_t out = 0;
                auto copy = [&](int32_t from, int32_t count) {
                    for (int32_t p = from; p < from + count; ++p) {
                        for (int c = 0; c < kChannelCount; ++c) staging[out++] = ChannelRing[c][p];
                    }
                };
                copy(spans.first, spans.firstCount);
                copy(0, spans.secondCount);
                WavStream.WriteWaiting(staging.get(), out * sizeof(float));
            }
        } else if (selected >= 1 && selected <= kChannelCount) {
            const float* ring = ChannelRing[selected - 1];
            WavStream.WriteWaiting(ring + spans.first,
                                   static_cast<std::size_t>(spans.firstCount) * sizeof(float));
            if (spans.secondCount > 0) {
                WavStream.WriteWaiting(ring,
                                       static_cast<std::size_t>(spans.secondCount) * sizeof(float));
            }
        }
    }
    const WavCloseResult result = WavClose();
    if (!failure.empty()) host_.ShowError(failure);
    ReportClose(result, true);
}

void RecordingCommands::WriteFrameTimerTimer() {
    // Release: the dump's reads of the rings come before the clear for the
    // intake, whose sequentially consistent load of the flag acquires (the
    // dump ended on this thread before this tick in any case).
    FragmentHoldOff.store(false, std::memory_order_release);
    model_.WriteFrameTimer.enabled = false;
    model_.sbFrame.enabled = true;
}

}  // namespace echolad
