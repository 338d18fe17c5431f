// SPDX-License-Identifier: GPL-3.0-or-later
// What the open driver knows about its own state and the user needs to hear:
// its error text, whether it reaches its source, and what was lost. Read on
// the window thread whenever the window refreshes its status (a timer, after
// each driver action).
//
// Threads: ReadDriverHealth on the window thread (it calls the driver).
#pragma once

#include <cstdint>
#include <string>

#include "capture/asio.h"

namespace echolad {

// Whether the driver reaches its source (drivers that tell; others: Unknown).
enum class SourceState : uint8_t { Unknown, Ready, Waiting, Gone, RateChanged };

struct DriverHealth {
    bool open = false;      // a driver is open; the rest is empty otherwise
    std::string errorText;  // getErrorMessage: "" when the driver has nothing to say
    SourceState source = SourceState::Unknown;
    bool countersKnown = false;  // the driver reports its loss counters
    uint64_t xruns = 0;          // the server's xrun reports
    uint64_t fifoOverruns = 0;   // periods lost to a full FIFO
    uint64_t underruns = 0;      // periods that came with no samples ready
    uint32_t serverPeriod = 0;   // the server's period in frames (JACK); 0: not known
    int32_t inputLatency = -1;   // getLatencies' input latency in frames; -1: not known
};

// Asks driver (may be null) for its error text, its state (drivers that
// answer kFutureGetDriverStatus) and its counters.
DriverHealth ReadDriverHealth(IOpenASIO* driver);

// The user's words for a source state ("" for Ready and Unknown).
const char* SourceStateText(SourceState state);

}  // namespace echolad
