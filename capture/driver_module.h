// SPDX-License-Identifier: GPL-3.0-or-later
// The driver module contract: how a driver for this program is built, found,
// loaded and called. Read with capture/asio.h (the records and IOpenASIO).
//
// A driver module is a shared library in drivers/<name>/ built with the
// echolad_driver() function of drivers/CMakeLists.txt. It goes next to the
// program's bundled drivers (bin/drivers/) and is listed in the registry file
// the build writes there, under HKEY_LOCAL_MACHINE\SOFTWARE\ASIO\<driver name>
// ("CLSID" value) and HKEY_CLASSES_ROOT\CLSID\<clsid>\InprocServer32 (default
// value: the module's bare file name). docs/drivers.md says where the program
// looks for registry files and modules.
//
// Exports: exactly one plain C function, the factory below. Nothing else of a
// module is looked at. A module may host several drivers (one CLSID each).
//
// ---------------------------------------------------------------------------
// Loading (window thread). libopenasio.so dlopens the module (RTLD_NOW |
// RTLD_LOCAL) the first time one of its CLSIDs is created and keeps it loaded
// until the program ends, so code and static data of a module outlive every
// driver object it made. A module's static constructors must not start
// threads or touch devices; do that in init or start.
//
// Factory (the host's opening thread, see below; may allocate; should not
// block for long):
//   EcholadCreateDriver(clsid, &driver)
//   - unknown clsid: returns ASE_NotPresent and sets *driver to nullptr;
//   - otherwise a new driver object with a reference count of 1 and ASE_OK, or
//     a negative ASIOError and nullptr. No device is opened yet.
//
// Methods of IOpenASIO. The host calls them one at a time from its window
// thread (never two at once), with two exceptions marked RT below, and init.
//   init(sysHandle)   may block briefly (opens the device, reads settings).
//                     The factory and init run on an opening thread of the
//                     host's while the window thread waits (at most a few
//                     seconds, and not past a termination signal); the calls
//                     after init come from the window thread. A driver whose
//                     init never returns is left to its opening thread, which
//                     releases it should init return after the host gave up.
//                     ASIOTrue on success, a negative ASIOError on failure.
//                     sysHandle is the host's window handle: keep it opaque,
//                     never post to it.
//   getBufferSize, getSampleRate, getChannels, getLatencies, getChannelInfo,
//   canSampleRate, getDriverName, getDriverVersion, getErrorMessage:
//                     answer from state; must not block. getChannelInfo fills
//                     isActive, channelGroup, type and name of the channel and
//                     isInput given; an unknown channel gives
//                     ASE_InvalidParameter.
//   createBuffers(infos, n, size, callbacks)
//                     allocates the sample buffers (the driver owns them) and
//                     fills both buffers[] addresses of every record; each
//                     half holds `size` samples of the channel's sample type.
//                     The host asks for input channels 0..7 (so a driver
//                     should offer eight inputs) and keeps `callbacks` valid
//                     until disposeBuffers returns; the driver may keep that
//                     pointer but must not keep `infos`. A size the driver
//                     does not offer (min..max in its granularity), a record
//                     that is not an input it has, or a second call without
//                     disposeBuffers gives ASE_InvalidMode; no records, no
//                     callbacks or a count out of range ASE_InvalidParameter.
//                     asioMessage may be called from inside createBuffers.
//   start             begins delivery; ASE_OK when running. From the moment
//                     start returns until stop returns the driver calls
//                     bufferSwitch or bufferSwitchTimeInfo once per filled half
//                     from a thread of its own (the "driver thread"). Calls
//                     for different halves never overlap.
//   stop              may block: when it returns, no callback is running and
//                     none will start. Never called from inside a callback.
//   disposeBuffers    frees the buffers (stops first if still running);
//                     ASE_InvalidMode when there are none.
//   controlPanel      may block (a modal dialog on the window thread);
//                     ASE_NotPresent when the driver has no panel or none can
//                     be shown. Changes that need new buffers go through
//                     asioMessage(kAsioResetRequest), as a real driver does.
//   setSampleRate, getClockSources, setClockSource, future: optional;
//                     ASE_NotPresent (or ASE_InvalidMode) when unsupported.
//   RT getSamplePosition(sPos, tStamp) and RT outputReady:
//                     also called from inside a buffer switch on the driver
//                     thread. They must not allocate, lock, block or make
//                     system calls other than reading a clock; use atomics.
//   QueryInterface/AddRef: any thread, lock-free.
//   Release           window thread (the opening thread for a driver given up
//                     on). The final Release stops and disposes if
//                     needed, joins the driver's threads (may block) and frees
//                     the object. It is never called from inside a callback.
//
// Callbacks (ASIOCallbacks, host's functions). Called by the driver:
//   bufferSwitch(h, directProcess) / bufferSwitchTimeInfo(time, h, direct)
//                     from the driver thread, between start and stop. h is
//                     the half just filled (0 or 1). directProcess 1 lets the
//                     host process the half at once on that thread; 0 makes
//                     the host defer it to its window thread, so the driver
//                     must leave half h untouched for one further buffer
//                     period. The host's callbacks never allocate, lock or
//                     block; they return quickly and may call
//                     getSamplePosition and outputReady. The time record
//                     passed to bufferSwitchTimeInfo is the driver's and need
//                     only stay valid during the call; fill its timeInfo
//                     (samplePosition, systemTime in ns of CLOCK_MONOTONIC,
//                     sampleRate, flags) as far as known.
//   sampleRateDidChange(rate) and asioMessage(selector, value, msg, opt)
//                     from any driver thread (asioMessage also inside init and
//                     createBuffers); the host answers at once, never blocks.
//                     After kAsioResetRequest or kAsioBufferSizeChange the
//                     host will, later on its window thread, stop, dispose
//                     and Release the driver and create a new one; keep
//                     working normally until then. Ask first with
//                     kAsioSelectorSupported.
//
// Samples: type 18 (ASIOSTInt32LSB) is a signed 32-bit little-endian integer,
// full scale +-2147483647; type 17 (ASIOSTInt24LSB) is packed 24-bit
// little-endian, 3 bytes a sample. The host captures no other type.
// ---------------------------------------------------------------------------
#pragma once

#include <cstdint>

#include "capture/asio.h"

// The factory's exported name and signature.
#define ECHOLAD_DRIVER_FACTORY_NAME "EcholadCreateDriver"

extern "C" {
typedef int32_t (*EcholadDriverFactory)(const echolad::Guid* clsid, echolad::IOpenASIO** driver);
}

// Every module defines this function (with default visibility).
#define ECHOLAD_DRIVER_FACTORY                                                     \
    extern "C" __attribute__((visibility("default"))) int32_t EcholadCreateDriver( \
        const echolad::Guid* clsid, echolad::IOpenASIO** driver)
