// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/start/command_line.h"

#include <fcntl.h>
#include <regex.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifndef ECHOLAD_VERSION
#define ECHOLAD_VERSION "unknown"
#endif

namespace echolad {

namespace {

// JACK's limit on a client name, its terminating zero aside.
constexpr std::size_t kJackClientNameMax = 63;

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A readable regular file (the driver reports what it cannot play).
bool Readable(const std::string& path, std::string& reason) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// Whether the pattern compiles as the JACK libraries compile a port pattern
// (POSIX extended); reason says why not.
bool CompilesAsPortPattern(const std::string& pattern, std::string& reason) {
    regex_t compiled;
    const int rc = ::regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
    if (rc == 0) {
        ::regfree(&compiled);
        return true;
    }
    char text[256];
    ::regerror(rc, &compiled, text, sizeof text);
    reason = text;
    return false;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
    CommandLine out;
    const auto fail = [&out](std::string message) {
        out.action = CommandLine::Action::Error;
        out.error = std::move(message);
        return out;
    };
    bool optionsEnded = false;
    std::vector<std::string> files;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
            files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            out.action = CommandLine::Action::Help;
            return out;
        }
        if (arg == "--version") {
            out.action = CommandLine::Action::Version;
            return out;
        }
        if (arg == "--no-connect") {
            out.noConnect = true;
            continue;
        }
        // --connect PORT...: every argument up to the next option (or "--").
        if (arg == "--connect") {
            const std::size_t first = i + 1;
            while (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-')
                out.connectPorts.push_back(args[++i]);
            if (i + 1 == first) return fail("option --connect needs at least one port");
            continue;
        }
        if (StartsWith(arg, "--connect=")) {
            if (arg.size() == std::strlen("--connect="))
                return fail("option --connect needs a non-empty value");
            out.connectPorts.push_back(arg.substr(std::strlen("--connect=")));
            continue;
        }
        // Options with a value: "--name VALUE" or "--name=VALUE".
        std::string* target = nullptr;
        std::string name = arg;
        const std::size_t eq = arg.find('=');
        if (StartsWith(arg, "--") && eq != std::string::npos) name = arg.substr(0, eq);
        if (name == "--driver")
            target = &out.driver;
        else if (name == "--first-start-driver")
            target = &out.firstStartDriver;
        else if (name == "--jack-client")
            target = &out.jackClient;
        else if (name == "--jack-server")
            target = &out.jackServer;
        else if (name == "--connect-regex")
            target = &out.connectRegex;
        std::string fps;
        if (name == "--fps") target = &fps;
        if (target != nullptr) {
            std::string value;
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return fail("option " + name + " needs a value");
            }
            if (value.empty()) return fail("option " + name + " needs a non-empty value");
            *target = value;
            if (target == &fps) {
                const bool digits =
                    fps.size() <= 3 && fps.find_first_not_of("0123456789") == std::string::npos;
                const int rate = digits ? std::stoi(fps) : 0;
                if (rate < 1 || rate > 240)
                    return fail("option --fps needs a number of presents a second from 1 to 240");
                out.presentRate = rate;
            }
            continue;
        }
        if (arg == "-platform" || arg == "-display" || arg == "-style") {
            if (i + 1 >= args.size()) return fail("option " + arg + " needs a value");
            out.toolkitArguments.push_back(arg);
            out.toolkitArguments.push_back(args[++i]);
            continue;
        }
        return fail("unknown option " + arg);
    }
    if (files.size() > 1) return fail("only one WAV file can be analysed at a time");
    if (files.size() == 1) {
        out.wavFile = files[0];
        if (out.wavFile.empty()) return fail("an empty file name");
        std::string reason;
        if (!Readable(out.wavFile, reason))
            return fail("cannot read " + out.wavFile + ": " + reason);
        if (!out.driver.empty() && out.driver != kWavFileDriverName)
            return fail("a WAV file is played by the driver \"" + std::string(kWavFileDriverName) +
                        "\", not by --driver " + out.driver);
        out.driver = kWavFileDriverName;
    }
    if (out.connectPorts.size() > kJackInputsOnCommandLine)
        return fail("--connect names " + std::to_string(out.connectPorts.size()) +
                    " ports; the JACK driver has " + std::to_string(kJackInputsOnCommandLine) +
                    " inputs");
    const int connectChoices = (out.noConnect ? 1 : 0) + (out.connectPorts.empty() ? 0 : 1) +
                               (out.connectRegex.empty() ? 0 : 1);
    if (connectChoices > 1)
        return fail("--no-connect, --connect and --connect-regex exclude each other");
    if (!out.connectRegex.empty()) {
        std::string reason;
        if (!CompilesAsPortPattern(out.connectRegex, reason))
            return fail("--connect-regex \"" + out.connectRegex + "\" does not compile: " + reason);
    }
    if (out.jackClient.size() > kJackClientNameMax)
        return fail("the JACK client name is longer than " + std::to_string(kJackClientNameMax) +
                    " bytes");
    return out;
}

std::string HelpText(const std::string& program) {
    return "Usage: " + program + " [OPTION]... [FILE.wav]\n" +
           "Live eight-channel audio analysis: spectrogram, scope, phase dials, level\n"
           "meters and a sync clock; records 32-bit float WAV files.\n"
           "\n"
           "  FILE.wav                   analyse the file through the driver \"Файл WAV\"\n"
           "      --driver NAME          select the driver NAME and connect it; NAME as\n"
           "                             in the driver list (\"Генератор сигналов\",\n"
           "                             \"JACK\", \"Файл WAV\")\n"
           "      --first-start-driver NAME\n"
           "                             the same, but only on a first start (no settings\n"
           "                             file yet); later starts keep the user's choice\n"
           "      --jack-server NAME     the JACK server to use (default: $JACK_DEFAULT_SERVER,\n"
           "                             else \"default\")\n"
           "      --jack-client NAME     the JACK driver's client name (default echolad)\n"
           "      --no-connect           the JACK driver connects no ports by itself\n"
           "      --connect PORT...      connect in_1, in_2, ... to these ports, in order\n"
           "                             (up to 8; the arguments up to the next option);\n"
           "                             a port not there yet is connected when it comes\n"
           "      --connect-regex RE     connect in_1..in_8 to the output ports whose full\n"
           "                             names match RE (POSIX extended), in jack_lsp order\n"
           "      --fps N                how often a second the window shows its pictures,\n"
           "                             1 to 240 (default 20); every block is analysed\n"
           "  -h, --help                 show this help and exit\n"
           "      --version              show the version and exit\n"
           "\n"
           "Keys: Space Пауза, Ctrl+S a picture of the window (PNG, beside the\n"
           "recordings), Ctrl+Q close, F1 or ? the list of keys.\n"
           "\n"
           "Settings: Эхолад.ini in $XDG_CONFIG_HOME/echolad/ (~/.config/echolad/);\n"
           "recordings: $XDG_DATA_HOME/echolad/ЗАПИСИ/ (~/.local/share/echolad/ЗАПИСИ/).\n"
           "Run from its build folder, or with a file named \"portable\" beside it, the\n"
           "program keeps both next to itself.\n"
           "\n"
           "Under a session manager (NSM_URL set: New Session Manager, RaySession,\n"
           "Agordejo) the settings, the JACK connections and the recordings live in the\n"
           "session's folder for the program, and the JACK client takes the session's\n"
           "client ID as its name.\n"
           "\n"
           "Exit status: 0 when the window was closed, 2 for a bad command line.\n";
}

std::string VersionText() {
    return std::string("Эхолад (echolad) ") + ECHOLAD_VERSION + "\n";
}

}  // namespace echolad
