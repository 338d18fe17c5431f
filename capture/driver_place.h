// SPDX-License-Identifier: GPL-3.0-or-later
// Where a driver keeps what it saves, and the name it shows, when the host
// runs under a session manager: future() selectors the host calls on the
// window thread. A driver that does not know them answers ASE_NotPresent and
// keeps to the user's own places.
#pragma once

#include <cstdint>

namespace echolad {

// future(kFutureSetDriverPlace, const DriverPlace*): right after the driver
// is made, before init. The strings are read during the call.
inline constexpr int32_t kFutureSetDriverPlace = 0x45434C10;
struct DriverPlace {
    // The folder of the driver's settings file instead of the user's
    // configuration folder; "" keeps the user's.
    const char* settingsFolder = "";
    // The name the driver goes by on a server (the JACK client name); ""
    // keeps its own.
    const char* clientName = "";
};

// future(kFutureSaveDriverSettings, any non-null pointer): the driver writes
// what it would restore on its next start (the JACK driver: the inputs'
// connections) into its settings file now. ASE_SUCCESS when written.
inline constexpr int32_t kFutureSaveDriverSettings = 0x45434C11;

}  // namespace echolad
