// SPDX-License-Identifier: GPL-3.0-or-later
// The settings file "Эхолад.ini" and where the program keeps its data.
//
// The file is in the Windows initialisation-file text form: "[Section]" lines
// and "Key=Value" lines; section and key names compare without regard to
// (ASCII) case; the text is UTF-8. A write changes only its keys' lines (or
// adds a key to its section, or adds the section at the end), leaving every
// other line, comment and unknown key as it was. A write of several keys is
// one read-modify-write under an advisory lock (flock) on the file, so that
// two instances saving at once keep every key, and it replaces the file
// atomically (a new file beside it, then a rename: platform/replace_file.h),
// so a failing write never leaves half a file, and a symbolic link at the
// name is replaced by the file, never followed (its target is not read for
// the write either).
//
// Bad input stays bounded: the file must be a regular file of at most 1 MiB
// and is opened without blocking (platform/text_file.h). Anything else under
// its name (a FIFO, a link to a device) is refused: reads give the defaults
// (ReadSettings and ReadText say why by throwing), writes return an error.
//
// Threads: GUI thread only (the window's show and close). Reads and writes
// do file I/O and allocate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace echolad {

inline constexpr char kSettingsFileName[] = "Эхолад.ini";
inline constexpr char kRecordsDirName[] = "ЗАПИСИ";

// An integer as the profile functions read it: decimal with an optional
// leading "-"; hexadecimal after "$", or after "0x"/"0X" when the text is
// longer than two characters (up to 32 bits, taken as signed). Surrounding
// blanks are ignored. Anything else, or a number outside 32 bits, is nullopt.
std::optional<int32_t> ParseProfileInteger(std::string_view text);

struct SettingsValue {
    std::string section;
    std::string key;
    std::string value;
};

class SettingsFile {
  public:
    explicit SettingsFile(std::string path) : path_(std::move(path)) {}
    const std::string& Path() const { return path_; }

    // Missing file, section or key, or a value that is not a whole number:
    // the default.
    int32_t ReadInteger(std::string_view section, std::string_view key, int32_t defaultValue) const;
    // Read as an integer: non-zero is true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    // Raw value text (blanks and one pair of surrounding quotes removed), or
    // nullopt when the key is missing.
    std::optional<std::string> ReadString(std::string_view section, std::string_view key) const;
    // The whole text; nullopt when there is no file. Throws std::runtime_error
    // ("Файл «…» не прочитан: …") when the file is refused.
    std::optional<std::string> ReadText() const;

    // Each write goes to the file at once; a missing file (and its directory)
    // is created. Returns "" or the error text "Unable to write to <path>".
    std::string WriteInteger(std::string_view section, std::string_view key, int32_t value);
    std::string WriteBool(std::string_view section, std::string_view key, bool value);
    std::string WriteString(std::string_view section, std::string_view key, std::string_view value);
    // All values in one locked read-modify-write, in the order given.
    std::string WriteValues(const std::vector<SettingsValue>& values);

  private:
    std::string path_;
};

// The twelve stored settings, one field per key, as the program uses them
// after the read rules (section and default in the comment).
struct StoredSettings {
    int32_t asioIndex = -1;      // Spectrum/ASIO_Index, -1; compared with the driver list later
    uint8_t spChannel = 9;       // Spectrum/SpChannel, 9; low 8 bits, then 1..9 or the default
    int32_t scopeMas = 4;        // Spectrum/ScopeMas, 4; clamped to 4..80
    int32_t spectrSensor = 100;  // Spectrum/SpectrSensor, 100; SensorBar clamps it to 1..5000
    int32_t scopeShift = 0;      // Spectrum/ScopeShift, 0; clamped to -500..500
    int32_t masterPhase = 1;     // Spectrum/MasterPhase, 1; 1..8 or the default
    bool drawPhase = true;       // Spectrum/DrawPhase, true
    bool realTime = false;       // Spectrum/RealTime, false
    int32_t spectrumLeft = 100;  // Place/SpectrumLeft, 100; the placement rule tests it
    int32_t spectrumTop = 100;   // Place/SpectrumTop, 100
    uint8_t fftWindowNum = 2;    // Settings/FFTWindowNum, 2; low 8 bits, then 0..9 or the default
    bool connect = false;        // Settings/Connect, false
    // Spectrum/ASIO_Name, "": the name of the driver of ASIO_Index, written
    // after the twelve keys; when given it wins over the index (a driver list
    // that lost or gained a driver moves the others to other lines).
    std::string asioName;
};

// The driver line the saved settings choose in today's list: the line of
// asioName when it is given (-1 when no line has that name), else asioIndex.
int32_t SavedDriverLine(const StoredSettings& settings,
                        const std::vector<std::string>& driverNames);

// Reads the twelve keys in the read order, and ASIO_Name, from one read of
// the file, and applies the rules above. Throws std::runtime_error when the file is refused.
StoredSettings ReadSettings(const SettingsFile& file);

// Writes the twelve keys in the write order, then ASIO_Name, in one WriteValues. Returns the
// error text, "" when all were written.
std::string WriteSettings(SettingsFile& file, const StoredSettings& settings);

// The view-state variables held by the settings get their values
// (ASIO_Index, SelectedChannel, ScopeMas, ScopeShift, MasterPhase, DrawPhase,
// RealTime, WindowKind, Connect). SpectrSensor and the window's place belong
// to the window's controls.
void ApplySettings(const StoredSettings& settings);

// The settings to save: the view-state variables, with what the window holds.
StoredSettings CurrentSettings(int32_t sensorBarPosition, int32_t windowLeft, int32_t windowTop);

// Where the settings file and the recordings live.
//
// Next to the executable when its folder asks for it with a file named
// "portable" (the build tree has one; so may a folder copied to a USB stick):
// "<exe dir>/Эхолад.ini" and "<exe dir>/ЗАПИСИ/". Otherwise (an installed
// program, whoever runs it and wherever it lies) the freedesktop user
// directories: "$XDG_CONFIG_HOME/echolad/Эхолад.ini" (default
// ~/.config/echolad/) and "$XDG_DATA_HOME/echolad/ЗАПИСИ/" (default
// ~/.local/share/echolad/ЗАПИСИ/). An XDG variable that is empty or not an
// absolute path is ignored, as the convention says; so is a home folder that
// is not an absolute path (platform/xdg_dirs.h, the drivers' rule too).
struct DataLocations {
    std::string settingsFile;  // full path of "Эхолад.ini"
    std::string recordsDir;    // ends in '/'
    bool besideExecutable = true;
};

struct LocationInputs {
    std::string executableDir;  // ends in '/'
    bool portable = true;       // the folder holds kPortableMarkerName
    std::string xdgConfigHome;  // the variables as found ("" when unset)
    std::string xdgDataHome;
    std::string home;
};

DataLocations ChooseDataLocations(const LocationInputs& inputs);

// The file whose presence beside the executable keeps the settings and the
// recordings there.
inline constexpr char kPortableMarkerName[] = "portable";
// True when directory (with or without a trailing '/') holds that file.
bool IsPortableFolder(const std::string& directory);

// The inputs of the running process: its executable's directory (from
// /proc/self/exe, ending in '/'), whether that is portable, and the
// environment.
LocationInputs CurrentLocationInputs();

// Creates the recordings directory when missing (beside the executable one
// level only, as the program always did; in the user location with its
// parents). Failure is not reported: a later recording then fails to create
// its file and says so.
void CreateRecordsDir(const DataLocations& locations);

}  // namespace echolad
