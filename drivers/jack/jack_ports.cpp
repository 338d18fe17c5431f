// SPDX-License-Identifier: GPL-3.0-or-later
#include "drivers/jack/jack_ports.h"

#include <jack/metadata.h>
#include <jack/uuid.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

namespace echolad {

FirstConnections FirstConnectionsFromEnvironment() {
    FirstConnections first;
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value != nullptr ? value : "");
    };
    if (env("ECHOLAD_JACK_NO_CONNECT") == "1") {
        first.rule = FirstConnections::Rule::None;
        return first;
    }
    if (const std::string ports = env("ECHOLAD_JACK_CONNECT"); !ports.empty()) {
        std::istringstream lines(ports);
        std::string port;
        while (std::getline(lines, port))
            if (!port.empty()) first.ports.push_back(port);
        first.rule = FirstConnections::Rule::Ports;
        return first;
    }
    if (const std::string pattern = env("ECHOLAD_JACK_CONNECT_REGEX"); !pattern.empty()) {
        first.pattern = pattern;
        first.rule = FirstConnections::Rule::Pattern;
    }
    return first;
}

std::vector<std::string> CommandLineSources(jack_client_t* client, const FirstConnections& first,
                                            int inputs, std::vector<std::string>& missing) {
    std::vector<std::string> sources(static_cast<std::size_t>(inputs));
    if (first.rule == FirstConnections::Rule::Ports) {
        for (int k = 0; k < inputs && k < static_cast<int>(first.ports.size()); ++k) {
            sources[k] = first.ports[k];
            if (jack_port_by_name(client, sources[k].c_str()) == nullptr)
                missing.push_back(sources[k]);
        }
    } else if (first.rule == FirstConnections::Rule::Pattern) {
        // The library compiles the pattern as POSIX extended, as the command
        // line checked it.
        const char** found = jack_get_ports(client, first.pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                            JackPortIsOutput);
        for (int k = 0; found != nullptr && found[k] != nullptr && k < inputs; ++k)
            sources[k] = found[k];
        if (found != nullptr) jack_free(found);
    }
    return sources;
}

std::string PrettyInputName(int input) {
    return "Эхолад: Канал " + std::to_string(input + 1);
}

void SetPrettyNames(jack_client_t* client, jack_port_t* const* ports, int count) {
    // The client library keeps its metadata state (and the database it opens
    // for it) process-wide without a lock of its own; the threads that open
    // clients here (a driver's init, its watch thread, another driver's)
    // take turns.
    static std::mutex metadataMutex;
    std::lock_guard<std::mutex> lock(metadataMutex);
    for (int k = 0; k < count; ++k) {
        const jack_uuid_t uuid = jack_port_uuid(ports[k]);
        if (jack_uuid_empty(uuid)) continue;
        jack_set_property(client, uuid, JACK_METADATA_PRETTY_NAME, PrettyInputName(k).c_str(),
                          "text/plain");
    }
}

}  // namespace echolad
