// SPDX-License-Identifier: GPL-3.0-or-later
// The recording and fragment commands of the main window: sbRecord (a new
// file named from the date and time, appended to by the intake while the
// button is down) and sbFrame (the channel rings dumped to "Фрагмент.wav").
// Both share the one WAV writer (recording/wav_file.h).
//
// The fragment holds the last 1048575 samples of each channel in time order,
// oldest first, ending with the newest sample; with all channels selected the
// frames are interleaved channel 1 to 8.
//
// Threads: GUI thread only. While a fragment is written the command holds the
// intake off through FragmentHoldOff (shared_state/view_state.h).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "app/form/form_model.h"
#include "recording/wav_file.h"

namespace echolad {

// Samples per channel in a fragment file.
inline constexpr int32_t kFragmentFrames = 1048575;

// The time stamp that names a recording, from the current local time:
// year, month, day, hour, minute, second, tenths of a second
// ("202403051407093" for 5 March 2024, 14:07:09.345).
std::string RecordingFileName();
// The same for a given local time and millisecond count (0..999).
std::string RecordingFileName(const std::tm& localTime, int milliseconds);

// Ring positions of the fragment in time order, given RingWritePos (the next
// position the intake writes): first [first, first + firstCount), then
// [0, secondCount). firstCount + secondCount == kFragmentFrames.
struct FragmentSpans {
    int32_t first = 0;
    int32_t firstCount = 0;
    int32_t secondCount = 0;
};
FragmentSpans FragmentSpansFor(int32_t ringWritePos);

class RecordingCommands {
  public:
    RecordingCommands(FormModel& model, FormHost& host) : model_(model), host_(host) {}

    // Runs on each change of sbRecord's down state. driverOpen: AsioDriver is
    // set; capturing: its buffers exist and it started. Without a driver, or
    // with one that does not capture, a press starts nothing and creates no
    // file (the latter says so); a release always finishes an open recording
    // and unlocks the channel buttons (the driver may have gone away while it
    // recorded).
    void sbRecordClick(bool driverOpen, bool capturing = true);
    // Runs on each press of sbFrame.
    void sbFrameClick();
    // The fragment timer's tick: re-enables sbFrame.
    void WriteFrameTimerTimer();

    // Finishes an open recording (capture stop, window close) and reports
    // what went wrong with it, with the frames it lost. Also ends a recording
    // that waits after a cut. Does nothing when no recording runs.
    void FinishRecording();
    // Shows a write error of the running recording once (disk full, a
    // continuation file that cannot be created), and says when frames were
    // lost (at most once a second). Called after each drain of the window's
    // messages.
    void PollErrors();
    // Where a write error met while recording goes instead of a box (a
    // recording may run unattended), and the cuts and losses as well; unset:
    // FormHost::ShowError for the errors, FormHost::LogEvent for the rest.
    void SetErrorReport(std::function<void(const std::string&)> report) {
        errorReport_ = std::move(report);
    }

    // Capture stopped under a running recording while sbRecord stays down (a
    // reset request, a server gone): the file is finished here, with its
    // header, and the recording waits for the capture to come back.
    void CaptureCut();
    // Capture started again: a recording cut by CaptureCut goes on, while
    // sbRecord is still down, in the next file of its name ("NAME_2.wav").
    void CaptureResumed();

    // Frames the running recording has lost so far, all its files together:
    // gaps in the driver's sample positions and appends the ring refused.
    uint64_t LostFrames() const;
    // Frames of the running recording, all its files together, that came
    // with a source time already delivered (RepeatedFrames).
    uint64_t RepeatedFramesSoFar() const;
    // Late cycles of the source seen while it ran (LateCycles).
    uint64_t LateCyclesSoFar() const;

  private:
    void EnableChannelButtons();
    void ReportClose(const WavCloseResult& result, bool isFragment);
    void StartLossCount();
    void TellSourceCuts();
    void EndRecording();
    // The part of the recording being written now (1: its first file), and
    // the file name of a part; every message about the recording names it.
    int CurrentPart() const;
    std::string PartName(int part) const;
    // One line for the user about the running recording, never a box: where
    // SetErrorReport sends (the window's status and stderr), else
    // FormHost::LogEvent.
    void Tell(const std::string& text) const;

    FormModel& model_;
    FormHost& host_;
    std::function<void(const std::string&)> errorReport_;
    bool errorShown_ = false;  // the open file's write error was shown already

    // The recording under sbRecord, across its cuts.
    std::string firstName_;        // its first file
    int lastPart_ = 0;             // the part number of its latest file
    int partAtOpen_ = 1;           // the part number the latest file was opened as
    bool cut_ = false;             // its capture stopped; no file open until it resumes
    int cuts_ = 0;                 // cuts so far
    uint32_t sourceCutsTold_ = 0;  // the writer's cuts since the current file's WavCreate, told
    uint32_t frameBytes_ = 4;
    uint64_t skippedAtStart_ = 0;          // SkippedFrames when the current file began
    uint64_t lostInEarlierFiles_ = 0;      // frames lost in the files before it
    uint64_t lostTold_ = 0;                // the count last told
    uint64_t repeatedAtStart_ = 0;         // RepeatedFrames when the current file began
    uint64_t repeatedInEarlierFiles_ = 0;  // repeated frames in the files before it
    uint64_t repeatedTold_ = 0;
    uint64_t lateAtStart_ = 0;  // LateCycles when the current file began
    uint64_t lateInEarlierFiles_ = 0;
    uint64_t lateTold_ = 0;
    int64_t nextTellMs_ = 0;  // steady clock, ms
};

}  // namespace echolad
