// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/replace_file.h"
#include "platform/text_file.h"
#include "platform/xdg_dirs.h"
#include "shared_state/view_state.h"

namespace echolad {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

std::string_view Trim(std::string_view s) {
    const std::size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const std::size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One line of the file, without its line ending.
struct Line {
    std::string_view text;
    std::size_t begin = 0;  // offset in the file
    std::size_t end = 0;    // offset of the line ending (or of the file's end)
    std::size_t next = 0;   // offset after the line ending
};

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t end = content.find('\n', pos);
        const std::size_t next = end == std::string_view::npos ? content.size() : end + 1;
        if (end == std::string_view::npos) end = content.size();
        std::size_t textEnd = end;
        if (textEnd > pos && content[textEnd - 1] == '\r') --textEnd;
        Line line;
        line.begin = pos;
        line.end = textEnd;
        line.next = next;
        line.text = content.substr(pos, textEnd - pos);
        if (pos == 0 && line.text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
            line.text.remove_prefix(kUtf8Bom.size());
        lines.push_back(line);
        pos = next;
    }
    return lines;
}

bool IsComment(std::string_view trimmed) {
    return !trimmed.empty() && (trimmed[0] == ';' || trimmed[0] == '#');
}

// The section name of a "[Name]" line, or nullopt.
std::optional<std::string_view> SectionName(std::string_view text) {
    const std::string_view t = Trim(text);
    if (t.empty() || t[0] != '[') return std::nullopt;
    const std::size_t close = t.find(']');
    return Trim(t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
}

// Key and value of a "Key=Value" line, or nullopt.
std::optional<std::pair<std::string_view, std::string_view>> KeyValue(std::string_view text) {
    const std::string_view t = Trim(text);
    if (t.empty() || IsComment(t) || t[0] == '[') return std::nullopt;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return std::make_pair(Trim(t.substr(0, eq)), Trim(t.substr(eq + 1)));
}

// Where a key is, or would go, in the file's lines.
struct Location {
    std::optional<std::size_t> section;  // line of the first matching "[Section]"
    std::optional<std::size_t> key;      // line of the key within it
    std::size_t lastContent = 0;         // last non-blank line of the section
};

Location Find(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
    Location where;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto name = SectionName(lines[i].text)) {
            if (where.section) break;  // end of our section: only the first one counts
            if (EqualNoCase(*name, section)) {
                where.section = i;
                where.lastContent = i;
            }
            continue;
        }
        if (!where.section) continue;
        if (!Trim(lines[i].text).empty()) where.lastContent = i;
        if (const auto kv = KeyValue(lines[i].text); kv && EqualNoCase(kv->first, key)) {
            where.key = i;
            break;
        }
    }
    return where;
}

// The file's text; nullopt when there is no file. A file that is not a
// regular one, is larger than the cap or cannot be read throws
// std::runtime_error with the reason.
std::optional<std::string> ReadWholeFile(const std::string& path) {
    TextFile file = ReadTextFile(path);
    if (file.status == TextFileStatus::Missing) return std::nullopt;
    if (file.status != TextFileStatus::Read) throw std::runtime_error(TextFileRefusal(file, path));
    return std::move(file.text);
}

// The value text of a key in the file's text (blanks and one pair of
// surrounding quotes removed), or nullopt when the key is missing.
std::optional<std::string> LookUp(const std::string& content, std::string_view section,
                                  std::string_view key) {
    const std::vector<Line> lines = SplitLines(content);
    const Location where = Find(lines, section, key);
    if (!where.key) return std::nullopt;
    std::string_view value = KeyValue(lines[*where.key].text)->second;
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return std::string(value);
}

// Sets one key in the file's text: the key's line keeps its place and the
// key its spelling, only the value changes; a missing key goes after the
// last line of its section, a missing section at the end of the file.
void SetKey(std::string& content, std::string_view section, std::string_view key,
            std::string_view value) {
    const std::string eol = content.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    const std::vector<Line> lines = SplitLines(content);
    const Location where = Find(lines, section, key);
    const std::string keyLine = std::string(key) + "=" + std::string(value);

    if (where.key) {
        const Line& line = lines[*where.key];
        const std::string_view oldKey = KeyValue(line.text)->first;
        const std::size_t keyAt = static_cast<std::size_t>(oldKey.data() - content.data());
        std::string replacement = std::string(oldKey) + "=" + std::string(value);
        content.replace(keyAt, line.end - keyAt, replacement);
    } else if (where.section) {
        const Line& after = lines[where.lastContent];
        if (after.next == after.end) {  // last line of the file, no line ending
            content.insert(after.end, eol + keyLine + eol);
        } else {
            content.insert(after.next, keyLine + eol);
        }
    } else {
        if (!content.empty() && content != kUtf8Bom) {
            if (content.back() != '\n') content += eol;
            content += eol;  // a blank line before the new section
        }
        content += "[" + std::string(section) + "]" + eol + keyLine + eol;
    }
}

// Creates a directory and its parents; true when it exists afterwards.
bool MakeDirectories(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    return std::filesystem::is_directory(std::filesystem::path(dir), ec);
}

// Replaces the file at target with content: a new file beside it, then a
// rename (platform/replace_file.h), so that a link planted at the name is
// replaced, not followed. Keeps the old file's permission bits.
bool ReplaceFile(const std::string& target, const std::string& content) {
    ReplacingFile file(target);
    if (file.fd() < 0) return false;
    file.KeepModeOfCurrent();
    if (file.WriteAll(content.data(), content.size()) != 0) return false;
    if (::fsync(file.fd()) != 0) return false;
    return file.Commit() == 0;
}

// How long a write waits for another process's write to the same file.
constexpr auto kLockWait = std::chrono::seconds(10);

// Takes the advisory lock on the settings file target (created empty when
// missing) for one read-modify-write, and keeps its descriptor. The writer
// that holds it renames a new file over the name; a waiter then finds the
// name on another file than the one it locked and starts again on the new one.
class SettingsLock {
  public:
    // "" on success, else the reason.
    std::string Take(const std::string& target) {
        const auto deadline = std::chrono::steady_clock::now() + kLockWait;
        for (;;) {
            Release();
            // Non-blocking open: a FIFO under the name must not hold us here.
            // No link is followed: one at the name is replaced by the write,
            // and there is no file of ours to lock until then.
            fd_ = ::open(target.c_str(),
                         O_RDONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd_ < 0 && errno == ELOOP) return {};
            if (fd_ < 0) return std::generic_category().message(errno);
            struct stat held {};
            if (::fstat(fd_, &held) != 0) return std::generic_category().message(errno);
            if (!S_ISREG(held.st_mode)) return "это не обычный файл";
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR)
                    return std::generic_category().message(errno);
                if (std::chrono::steady_clock::now() >= deadline)
                    return "файл занят другим процессом";
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            struct stat named {};
            if (::stat(target.c_str(), &named) == 0 && named.st_dev == held.st_dev &&
                named.st_ino == held.st_ino)
                return {};
            // Replaced (or removed) while we waited: lock the file now there.
        }
    }
    int fd() const { return fd_; }
    void Release() {
        if (fd_ >= 0) ::close(fd_);  // closing drops the lock
        fd_ = -1;
    }
    ~SettingsLock() { Release(); }

  private:
    int fd_ = -1;
};

}  // namespace

std::optional<int32_t> ParseProfileInteger(std::string_view text) {
    std::string_view t = Trim(text);
    std::string_view digits;
    bool hex = false;
    if (!t.empty() && t[0] == '$') {
        hex = true;
        digits = t.substr(1);
    } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        hex = true;
        digits = t.substr(2);
    }
    if (hex) {
        if (digits.empty()) return std::nullopt;
        uint64_t value = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return std::nullopt;
            value = value * 16 + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFull) return std::nullopt;
        }
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : t) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<std::string> SettingsFile::ReadText() const {
    return ReadWholeFile(path_);
}

std::optional<std::string> SettingsFile::ReadString(std::string_view section,
                                                    std::string_view key) const {
    std::optional<std::string> content;
    try {
        content = ReadText();
    } catch (const std::runtime_error&) {
        return std::nullopt;  // a file that is refused holds no keys
    }
    if (!content) return std::nullopt;
    return LookUp(*content, section, key);
}

int32_t SettingsFile::ReadInteger(std::string_view section, std::string_view key,
                                  int32_t defaultValue) const {
    const std::optional<std::string> text = ReadString(section, key);
    if (!text) return defaultValue;
    return ParseProfileInteger(*text).value_or(defaultValue);
}

bool SettingsFile::ReadBool(std::string_view section, std::string_view key,
                            bool defaultValue) const {
    return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
}

std::string SettingsFile::WriteValues(const std::vector<SettingsValue>& values) {
    const std::string failed = "Unable to write to " + path_;
    const std::string& target = path_;
    const std::size_t slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash);
    if (!dir.empty() && !MakeDirectories(dir)) return failed;

    // Read, change every key, replace: all under the lock, so that a second
    // instance saving at the same moment neither loses our keys nor we its.
    SettingsLock lock;
    if (const std::string why = lock.Take(target); !why.empty()) return failed + ": " + why;
    std::string content;  // a link at the name: its keys are not ours to keep
    if (lock.fd() >= 0) {
        TextFile file = ReadTextFd(lock.fd());
        if (file.status != TextFileStatus::Read)
            return failed + ": " + TextFileRefusal(file, path_);
        content = std::move(file.text);
    }
    for (const SettingsValue& v : values) SetKey(content, v.section, v.key, v.value);
    if (!ReplaceFile(target, content)) return failed;
    return {};
}

std::string SettingsFile::WriteString(std::string_view section, std::string_view key,
                                      std::string_view value) {
    return WriteValues({SettingsValue{std::string(section), std::string(key), std::string(value)}});
}

std::string SettingsFile::WriteInteger(std::string_view section, std::string_view key,
                                       int32_t value) {
    return WriteString(section, key, std::to_string(value));
}

std::string SettingsFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return WriteString(section, key, value ? "1" : "0");
}

namespace {

// The keys of one snapshot of the file, read with the profile rules.
class SettingsSnapshot {
  public:
    explicit SettingsSnapshot(std::optional<std::string> content) : content_(std::move(content)) {}
    int32_t ReadInteger(std::string_view section, std::string_view key,
                        int32_t defaultValue) const {
        if (!content_) return defaultValue;
        const std::optional<std::string> text = LookUp(*content_, section, key);
        if (!text) return defaultValue;
        return ParseProfileInteger(*text).value_or(defaultValue);
    }
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
        return ReadInteger(section, key, defaultValue ? 1 : 0) != 0;
    }
    std::string ReadString(std::string_view section, std::string_view key) const {
        if (!content_) return {};
        return LookUp(*content_, section, key).value_or(std::string());
    }

  private:
    std::optional<std::string> content_;
};

}  // namespace

StoredSettings ReadSettings(const SettingsFile& settingsFile) {
    // One read of the file for all the keys.
    const SettingsSnapshot file(settingsFile.ReadText());
    StoredSettings s;
    const StoredSettings d;  // defaults
    s.asioIndex = file.ReadInteger("Spectrum", "ASIO_Index", d.asioIndex);
    s.spChannel = static_cast<uint8_t>(file.ReadInteger("Spectrum", "SpChannel", d.spChannel));
    if (s.spChannel < 1 || s.spChannel > kAllChannels) s.spChannel = d.spChannel;
    s.scopeMas = std::clamp(file.ReadInteger("Spectrum", "ScopeMas", d.scopeMas), 4, 80);
    s.spectrSensor = file.ReadInteger("Spectrum", "SpectrSensor", d.spectrSensor);
    s.scopeShift = std::clamp(file.ReadInteger("Spectrum", "ScopeShift", d.scopeShift), -500, 500);
    s.masterPhase = file.ReadInteger("Spectrum", "MasterPhase", d.masterPhase);
    if (s.masterPhase < 1 || s.masterPhase > kChannelCount) s.masterPhase = d.masterPhase;
    s.drawPhase = file.ReadBool("Spectrum", "DrawPhase", d.drawPhase);
    s.realTime = file.ReadBool("Spectrum", "RealTime", d.realTime);
    s.spectrumLeft = file.ReadInteger("Place", "SpectrumLeft", d.spectrumLeft);
    s.spectrumTop = file.ReadInteger("Place", "SpectrumTop", d.spectrumTop);
    s.fftWindowNum =
        static_cast<uint8_t>(file.ReadInteger("Settings", "FFTWindowNum", d.fftWindowNum));
    if (s.fftWindowNum > 9) s.fftWindowNum = d.fftWindowNum;
    s.connect = file.ReadBool("Settings", "Connect", d.connect);
    s.asioName = file.ReadString("Spectrum", "ASIO_Name");
    return s;
}

std::string WriteSettings(SettingsFile& file, const StoredSettings& s) {
    const auto number = [](int32_t v) { return std::to_string(v); };
    const auto flag = [](bool v) { return std::string(v ? "1" : "0"); };
    return file.WriteValues({
        {"Spectrum", "ASIO_Index", number(s.asioIndex)},
        {"Spectrum", "SpChannel", number(s.spChannel)},
        {"Spectrum", "SpectrSensor", number(s.spectrSensor)},
        {"Spectrum", "ScopeMas", number(s.scopeMas)},
        {"Spectrum", "ScopeShift", number(s.scopeShift)},
        {"Spectrum", "MasterPhase", number(s.masterPhase)},
        {"Spectrum", "DrawPhase", flag(s.drawPhase)},
        {"Spectrum", "RealTime", flag(s.realTime)},
        {"Place", "SpectrumLeft", number(s.spectrumLeft)},
        {"Place", "SpectrumTop", number(s.spectrumTop)},
        {"Settings", "FFTWindowNum", number(s.fftWindowNum)},
        {"Settings", "Connect", flag(s.connect)},
        {"Spectrum", "ASIO_Name", s.asioName},
    });
}

int32_t SavedDriverLine(const StoredSettings& s, const std::vector<std::string>& driverNames) {
    if (s.asioName.empty()) return s.asioIndex;
    const auto named = std::find(driverNames.begin(), driverNames.end(), s.asioName);
    return named == driverNames.end() ? -1 : static_cast<int32_t>(named - driverNames.begin());
}

void ApplySettings(const StoredSettings& s) {
    ASIO_Index = s.asioIndex;
    // Relaxed: an independent value the intake reads; nothing is published with it.
    SelectedChannel.store(s.spChannel, std::memory_order_relaxed);
    ScopeMas = s.scopeMas;
    ScopeShift = s.scopeShift;
    MasterPhase = s.masterPhase;
    DrawPhase = s.drawPhase ? 1 : 0;
    RealTime = s.realTime ? 1 : 0;
    WindowKind = s.fftWindowNum;
    Connect = s.connect ? 1 : 0;
}

StoredSettings CurrentSettings(int32_t sensorBarPosition, int32_t windowLeft, int32_t windowTop) {
    StoredSettings s;
    s.asioIndex = ASIO_Index;
    // Relaxed: written by this (GUI) thread only.
    s.spChannel = SelectedChannel.load(std::memory_order_relaxed);
    s.spectrSensor = sensorBarPosition;
    s.scopeMas = ScopeMas;
    s.scopeShift = ScopeShift;
    s.masterPhase = MasterPhase;
    s.drawPhase = DrawPhase != 0;
    s.realTime = RealTime != 0;
    s.spectrumLeft = windowLeft;
    s.spectrumTop = windowTop;
    s.fftWindowNum = WindowKind;
    s.connect = Connect != 0;
    return s;
}

namespace {

// The directory of the running executable, ending in '/'.
std::string ExecutableDirWithSlash() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = std::filesystem::current_path(ec) / "echolad";
    std::string dir = exe.parent_path().string();
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

}  // namespace

DataLocations ChooseDataLocations(const LocationInputs& in) {
    DataLocations out;
    std::string exeDir = in.executableDir;
    if (!exeDir.empty() && exeDir.back() != '/') exeDir += '/';
    const std::string config = XdgBaseDir(in.xdgConfigHome, in.home, ".config");
    const std::string data = XdgBaseDir(in.xdgDataHome, in.home, ".local/share");
    if (in.portable || config.empty() || data.empty()) {
        out.settingsFile = exeDir + kSettingsFileName;
        out.recordsDir = exeDir + kRecordsDirName + "/";
        out.besideExecutable = true;
    } else {
        out.settingsFile = config + "echolad/" + kSettingsFileName;
        out.recordsDir = data + "echolad/" + kRecordsDirName + "/";
        out.besideExecutable = false;
    }
    return out;
}

bool IsPortableFolder(const std::string& directory) {
    std::string path = directory;
    if (!path.empty() && path.back() != '/') path += '/';
    struct stat st {};
    return ::stat((path + kPortableMarkerName).c_str(), &st) == 0;
}

LocationInputs CurrentLocationInputs() {
    LocationInputs in;
    in.executableDir = ExecutableDirWithSlash();
    in.portable = IsPortableFolder(in.executableDir);
    const auto env = [](const char* name) {
        const char* value = std::getenv(name);
        return std::string(value ? value : "");
    };
    in.xdgConfigHome = env("XDG_CONFIG_HOME");
    in.xdgDataHome = env("XDG_DATA_HOME");
    in.home = UserHome();
    return in;
}

void CreateRecordsDir(const DataLocations& locations) {
    if (locations.besideExecutable) {
        ::mkdir(locations.recordsDir.c_str(), 0777);  // one level; failure not reported
    } else {
        MakeDirectories(locations.recordsDir);
    }
}

}  // namespace echolad
