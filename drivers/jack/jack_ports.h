// SPDX-License-Identifier: GPL-3.0-or-later
// The JACK driver's inputs as other JACK tools see them: the first
// connections the program's command line asks for, and the inputs' pretty
// names.
//
// The command line reaches the module through the environment of the
// process (set before any thread starts, read when the driver makes its
// first client): ECHOLAD_JACK_NO_CONNECT=1 (no connections),
// ECHOLAD_JACK_CONNECT (ports for in_1, in_2, ..., one a line),
// ECHOLAD_JACK_CONNECT_REGEX (a POSIX extended pattern over full port names).
//
// Threads: the thread that opens the driver's client (the window thread in
// init, later the server watch thread); never the process thread. Calls the
// JACK client library, allocates.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

namespace echolad {

struct FirstConnections {
    enum class Rule {
        Saved,    // the driver's settings file, else the physical capture ports
        None,     // --no-connect
        Ports,    // --connect: in_1, in_2, ... to these ports, in order
        Pattern,  // --connect-regex: the output ports whose names match, in order
    };
    Rule rule = Rule::Saved;
    std::vector<std::string> ports;
    std::string pattern;
};

FirstConnections FirstConnectionsFromEnvironment();

// The source of each of `inputs` inputs under rule Ports or Pattern ("" for
// none). Ports: the names as given (one that is not there yet is connected
// when it appears, by the driver's pending connections); `missing` gets the
// names the server does not have now. Pattern: the audio output ports whose
// full names match, in the server's port order (jack_lsp's), at most one per
// input; the inputs beyond the matches stay unconnected.
std::vector<std::string> CommandLineSources(jack_client_t* client, const FirstConnections& first,
                                            int inputs, std::vector<std::string>& missing);

// Gives input k (0-based) the pretty name "Эхолад: Канал k+1" in the
// server's metadata (JACK_METADATA_PRETTY_NAME). A server without metadata
// refuses; nothing else depends on it. Calls into the library one thread at
// a time (a lock of this module's).
void SetPrettyNames(jack_client_t* client, jack_port_t* const* ports, int count);

// The pretty name of input k (0-based).
std::string PrettyInputName(int input);

}  // namespace echolad
