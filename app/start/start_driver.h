// SPDX-License-Identifier: GPL-3.0-or-later
// What the command line asks of the start-up: the driver to select and
// connect once the window is shown, and the options handed to the drivers.
//
// Threads: main thread (ExportDriverOptions before any other thread exists),
// then the GUI thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/start/command_line.h"
#include "app/state/settings_file.h"

namespace echolad {

struct FormModel;

// True when no settings file exists in either place the program keeps one:
// beside the executable or in the user's configuration folder.
bool IsFirstStart(const LocationInputs& inputs);

// The names of the installed drivers, in the driver list's order.
std::vector<std::string> InstalledDriverNames();

// The driver the start-up selects: --driver, else --first-start-driver on a
// first start, else none ("").
std::string StartDriverName(const CommandLine& commandLine, bool firstStart);

// Selects the driver named `name` in the driver list for the automatic
// connection after the window is first shown, and asks it to connect
// (ASIO_Index, Connect, the armed ASIOTimer). Call right after FormShow.
// False, changing nothing, when no line carries that name.
bool SelectStartDriver(FormModel& model, const std::string& name);

// Opens the driver `name` once, as the window would (the options exported
// already), and closes it again: "" when it opened without an error, else
// its reason (its error text). For a driver that is cheap to open (the WAV
// file's, which judges its file there). Main thread, before the window.
std::string DriverRefusal(const std::string& name);

// Hands --jack-server, --jack-client, --no-connect, --connect,
// --connect-regex and the WAV file to the driver modules, which read them
// when they open (environment of this process: JACK_DEFAULT_SERVER,
// ECHOLAD_JACK_CLIENT, ECHOLAD_JACK_NO_CONNECT=1, ECHOLAD_JACK_CONNECT with
// one port a line, ECHOLAD_JACK_CONNECT_REGEX, ECHOLAD_WAV_FILE as an
// absolute path). Call before any other thread is started.
void ExportDriverOptions(const CommandLine& commandLine);

}  // namespace echolad
