// SPDX-License-Identifier: GPL-3.0-or-later
// The state the program's threads share: the view state that the window's
// handlers set and the capture, analysis and recording code read, and the two
// guards the GUI thread holds against the intake (ClosingFlag, the fragment
// hold-off). It sits below capture, display and recording so that each of
// them reads it without knowing the window.
//
// Threads: every variable is written on the GUI thread only. Those another
// thread reads are std::atomic:
//   SelectedChannel, MuteFlags - read by the intake on the driver thread;
//                                relaxed everywhere: each is a lone value,
//                                nothing else is published through it;
//   ClosingFlag                - read by the intake, the block handler and a
//                                running resampling; see its comment;
//   FragmentHoldOff            - read by the intake; see its comment.
// The rest are GUI-thread-only plain variables (SampleRate among them: the
// capture start writes it; the window, the analysis, the sync clock and the
// recording read it).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "shared_state/channel_count.h"

namespace echolad {

inline constexpr uint8_t kAllChannels =
    kChannelCount + 1;  // SelectedChannel value for "all channels"

inline int32_t SampleRate = 8000;                // Hz, set at capture start
inline std::atomic<uint8_t> SelectedChannel{9};  // 1..8 one channel, 9 all
inline uint8_t WindowKind = 2;                   // 0..9, see dsp/windows.h
inline float Gain = 0.0f;                        // display gain, 0.01..5000
inline int32_t ScopeMas = 4;                     // scope interpolation, 4..80
inline int32_t ScopeShift = 0;                   // scope offset, -500..500
inline uint8_t SpectrumMode = 1;                 // 1 spectrum view, 0 scope view
inline int32_t MasterPhase = 1;                  // reference channel of the phase dials, 1..8
inline uint8_t DrawPhase = 1;                    // phase dials on
inline uint8_t RealTime = 0;                     // sync-clock panel on
inline uint8_t Connect = 0;                      // capture was running at the last close
inline int32_t ASIO_Index = -1;                  // driver line chosen at the last close, -1 none
inline std::array<std::atomic<uint8_t>, kChannelCount> MuteFlags{};  // index 0 = channel 1
inline std::string RecordsDir;  // recordings directory, ends in '/'

// Raised first by the close sequence and never lowered: from then on the
// intake, the block handler and a running resampling return at once. The
// close raises it with relaxed order: it only makes them stop early; what the
// close relies on is the driver's stop, which returns once no callback runs.
// The intake loads it with sequentially consistent order as part of its guard
// (see IntakePassesUnderWay in capture/store.h); the others load it relaxed.
inline std::atomic<uint8_t> ClosingFlag{0};

// True while a fragment is written (from the press of sbFrame until the
// fragment timer's tick): the intake drops whole buffers, so the rings and the
// WAV writer stay untouched. The fragment command raises it with sequentially
// consistent order and then waits with WaitForIntakeIdle (capture/store.h);
// the intake loads it with sequentially consistent order.
inline std::atomic<bool> FragmentHoldOff{false};

// Puts every variable back to its start value. GUI thread, with no capture
// running (tests use it between cases).
void ResetViewState();

}  // namespace echolad
