// Program-wide view state: what the window's handlers set and the capture,
// analysis and recording code read.
//
// Threads: every variable is written on the GUI thread only. Those that
// another thread reads are std::atomic and accessed with relaxed order:
// each is an independent flag or value; no other data is published through
// it, so no ordering beyond atomicity is needed.
//   SelectedChannel, MuteFlags, ClosingFlag  - read by the intake on the driver thread
//   SampleRate                               - read by the 1 ms tick thread
// The rest are GUI-thread-only plain variables.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace echolad {

inline constexpr uint8_t kAllChannels = 9;  // SelectedChannel value for "all channels"

inline std::atomic<int32_t> SampleRate{8000};      // Hz, set at capture start
inline std::atomic<uint8_t> SelectedChannel{9};    // 1..8 one channel, 9 all
inline uint8_t WindowKind = 2;                     // 0..9, see dsp/windows.h
inline float Gain = 0.0f;                          // display gain, 0.01..5000
inline int32_t ScopeMas = 4;                       // scope interpolation, 4..80
inline int32_t ScopeShift = 0;                     // scope offset, -500..500
inline uint8_t SpectrumMode = 1;                   // 1 spectrum view, 0 scope view
inline int32_t MasterPhase = 1;                    // reference channel of the phase dials, 1..8
inline uint8_t DrawPhase = 1;                      // phase dials on
inline uint8_t RealTime = 0;                       // sync-clock panel on
inline uint8_t Connect = 0;                        // capture was running at the last close
inline int32_t ASIO_Index = -1;                    // driver line chosen at the last close, -1 none
inline std::atomic<uint8_t> ClosingFlag{0};        // raised first by the close sequence
inline std::array<std::atomic<uint8_t>, 8> MuteFlags{};  // index 0 = channel 1
inline uint32_t TickTimerId = 0;                   // id of the 1 ms tick timer, 0 = none
inline std::string RecordsDir;                     // recordings directory, ends in '/'

// Puts every variable back to its start value. GUI thread, with no capture
// running (tests use it between cases).
void ResetViewState();

}  // namespace echolad
