// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: what the user asked for, parsed from argv
// without touching anything else (no toolkit, no files but a test that a
// named WAV file can be read).
//
//   echolad [OPTION]... [FILE.wav]
//     --help                       the usage text, exit 0
//     --version                    the program's name and version, exit 0
//     --driver NAME                select the driver NAME and connect
//     --first-start-driver NAME    the same, but only when no settings file
//                                  exists yet (a first start)
//     --jack-server NAME           the JACK server to use (else
//                                  $JACK_DEFAULT_SERVER, else "default")
//     --jack-client NAME           the JACK driver's client name
//     --no-connect                 the JACK driver makes no connections
//     --connect PORT...            in_1, in_2, ... to these ports, in order
//                                  (every argument up to the next option)
//     --connect-regex RE           in_1..in_8 to the output ports whose full
//                                  names match RE (POSIX extended), in the
//                                  server's port order
//     --fps N                      presents a second, 1 to 240 (default 20)
//     FILE.wav                     analyse the file through the WAV-file driver
// An option's value may also follow an '=' (--driver=JACK); "--" ends the
// options. The toolkit's own options -platform, -display and -style (with a
// value) pass through to it. Anything else is an error: the caller prints
// the message and exits with status 2 without opening a window.
//
// Threads: main thread, before the application object exists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace echolad {

// The driver list's name of the WAV-file driver.
inline constexpr char kWavFileDriverName[] = "Файл WAV";
// The JACK driver's inputs, as many ports as --connect may name.
inline constexpr std::size_t kJackInputsOnCommandLine = 8;

struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    std::string driver;                         // --driver, or kWavFileDriverName for a FILE
    std::string firstStartDriver;               // --first-start-driver
    std::string wavFile;                        // FILE, as given
    std::string jackClient;                     // --jack-client; empty: the driver's default
    std::string jackServer;                     // --jack-server; empty: the environment's
    bool noConnect = false;                     // --no-connect
    std::vector<std::string> connectPorts;      // --connect, at most kJackInputsOnCommandLine
    std::string connectRegex;                   // --connect-regex, compiles
    int presentRate = 0;                        // --fps; 0: the window's default
    std::vector<std::string> toolkitArguments;  // passed on to the toolkit, in order
    std::string error;                          // Action::Error: what was wrong
};

// args: the arguments after the program name.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The usage text for --help (program: the name the user typed).
std::string HelpText(const std::string& program);
// The text for --version.
std::string VersionText();

}  // namespace echolad
