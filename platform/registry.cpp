// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/text_file.h"
#include "platform/trusted_file.h"

#ifndef ECHOLAD_PRIVATE_DIR_FROM_BIN
#define ECHOLAD_PRIVATE_DIR_FROM_BIN "../lib/echolad"
#endif
#ifndef ECHOLAD_SYSTEM_DRIVER_DIR
#define ECHOLAD_SYSTEM_DRIVER_DIR "/usr/lib/echolad/drivers"
#endif

namespace echolad {

struct RegistryKeyNode {
    std::vector<std::string> children;  // display names of direct subkeys, first-seen order
    std::set<std::string> childKeys;    // the same names folded, to find one quickly
    struct Value {
        std::string first;   // folded name
        std::string second;  // text
        std::string folder;  // of the registry file that gave it
    };
    std::vector<Value> values;
};

struct RegistryTree {
    std::map<std::string, RegistryKeyNode> keys;  // folded full path -> key
    std::vector<std::string> refusals;            // files that were not read, one message each
};

namespace {

std::mutex gLocationsMutex;  // the locations may be set by tests while nothing else runs
RegistryLocations gLocations;
bool gLocationsSet = false;

std::string Fold(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return s.substr(b, e - b);
}

// UTF-16LE (after its byte-order mark) to UTF-8.
std::string Utf16ToUtf8(const std::string& bytes) {
    std::string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        uint32_t u = static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
            const uint32_t low =
                static_cast<uint8_t>(bytes[i + 2]) | (static_cast<uint8_t>(bytes[i + 3]) << 8);
            if (low >= 0xDC00 && low < 0xE000) {
                u = 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// Canonical form of a key path from a file header or an open call:
// root named in full, HKEY_LOCAL_MACHINE\SOFTWARE\Classes shown as
// HKEY_CLASSES_ROOT, no empty components. Returns the display components.
std::vector<std::string> SplitKey(const std::string& path) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : path) {
        if (c == '\\') {
            if (!cur.empty()) parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.empty()) return parts;
    const std::string root = Fold(parts[0]);
    if (root == "hklm") parts[0] = "HKEY_LOCAL_MACHINE";
    if (root == "hkcr") parts[0] = "HKEY_CLASSES_ROOT";
    if (Fold(parts[0]) == "hkey_local_machine" && parts.size() >= 3 &&
        Fold(parts[1]) == "software" && Fold(parts[2]) == "classes") {
        parts.erase(parts.begin(), parts.begin() + 2);
        parts[0] = "HKEY_CLASSES_ROOT";
    }
    return parts;
}

std::string JoinFolded(const std::vector<std::string>& parts, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) s += '\\';
        s += Fold(parts[i]);
    }
    return s;
}

RegistryKeyNode& EnsureKey(RegistryTree& tree, const std::vector<std::string>& parts) {
    for (std::size_t n = 1; n < parts.size(); ++n) {
        RegistryKeyNode& parent = tree.keys[JoinFolded(parts, n)];
        if (parent.childKeys.insert(Fold(parts[n])).second) parent.children.push_back(parts[n]);
    }
    return tree.keys[JoinFolded(parts, parts.size())];
}

void DeleteKey(RegistryTree& tree, const std::vector<std::string>& parts) {
    if (parts.empty()) return;
    const std::string path = JoinFolded(parts, parts.size());
    for (auto it = tree.keys.begin(); it != tree.keys.end();) {
        if (it->first == path || it->first.rfind(path + "\\", 0) == 0)
            it = tree.keys.erase(it);
        else
            ++it;
    }
    if (parts.size() > 1) {
        auto parent = tree.keys.find(JoinFolded(parts, parts.size() - 1));
        if (parent != tree.keys.end()) {
            auto& ch = parent->second.children;
            const std::string name = Fold(parts.back());
            parent->second.childKeys.erase(name);
            ch.erase(std::remove_if(ch.begin(), ch.end(),
                                    [&](const std::string& c) { return Fold(c) == name; }),
                     ch.end());
        }
    }
}

// Reads a quoted string starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& s, std::size_t& pos, std::string& out) {
    if (pos >= s.size() || s[pos] != '"') return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        const char c = s[pos++];
        if (c == '"') return true;
        if (c == '\\' && pos < s.size()) {
            const char e = s[pos++];
            out += e == 'n' ? '\n' : e;  // \\ and \" stand for themselves
        } else {
            out += c;
        }
    }
    return false;
}

void SetValue(RegistryKeyNode& key, const std::string& name, const std::string* text,
              const std::string& folder) {
    const std::string folded = Fold(name);
    auto it = std::find_if(key.values.begin(), key.values.end(),
                           [&](const auto& v) { return v.first == folded; });
    if (text == nullptr) {
        if (it != key.values.end()) key.values.erase(it);
    } else if (it != key.values.end()) {
        it->second = *text;
        it->folder = folder;
    } else {
        key.values.push_back({folded, *text, folder});
    }
}

bool ParseRegistryText(std::string text, RegistryTree& tree, const std::string& folder) {
    if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF &&
        static_cast<uint8_t>(text[1]) == 0xFE)
        text = Utf16ToUtf8(text);
    else if (text.rfind("\xEF\xBB\xBF", 0) == 0)
        text.erase(0, 3);

    // Logical lines: a line ending in '\' continues on the next (hex values).
    std::vector<std::string> lines;
    {
        std::istringstream in(text);
        std::string line, pending;
        while (std::getline(in, line)) {
            line = Trim(line);
            if (!pending.empty()) line = pending + line;
            pending.clear();
            if (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos &&
                line.find("=\"") == std::string::npos) {
                line.pop_back();
                pending = line;
                continue;
            }
            lines.push_back(line);
        }
        if (!pending.empty()) lines.push_back(pending);
    }
    std::size_t first = 0;
    while (first < lines.size() && lines[first].empty()) ++first;
    if (first == lines.size()) return false;
    if (lines[first] != "Windows Registry Editor Version 5.00" && lines[first] != "REGEDIT4")
        return false;

    RegistryKeyNode* current = nullptr;
    for (std::size_t n = first + 1; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const std::size_t close = line.rfind(']');
            if (close == std::string::npos) {
                current = nullptr;
                continue;
            }
            std::string path = line.substr(1, close - 1);
            if (!path.empty() && path[0] == '-') {
                DeleteKey(tree, SplitKey(path.substr(1)));
                current = nullptr;
                continue;
            }
            const auto parts = SplitKey(path);
            current = parts.empty() ? nullptr : &EnsureKey(tree, parts);
            continue;
        }
        if (current == nullptr) continue;
        std::size_t pos = 0;
        std::string name;
        if (line[0] == '@') {
            pos = 1;
        } else if (!ReadQuoted(line, pos, name)) {
            continue;
        }
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size() || line[pos] != '=') continue;
        ++pos;
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos < line.size() && line[pos] == '"') {
            std::string value;
            if (ReadQuoted(line, pos, value)) SetValue(*current, name, &value, folder);
        } else if (line.compare(pos, std::string::npos, "-") == 0) {
            SetValue(*current, name, nullptr, folder);
        } else {
            SetValue(*current, name, nullptr, folder);  // other types read as absent
        }
    }
    return true;
}

std::shared_ptr<const RegistryTree> LoadRegistry(const std::vector<std::string>& files) {
    auto tree = std::make_shared<RegistryTree>();
    for (const std::string& path : files) {
        // A file others could have written is not believed: it names the
        // modules the program loads.
        if (const std::string why = WhyNotTrusted(path); !why.empty()) {
            tree->refusals.push_back("Файл «" + path + "» не прочитан: " + why);
            continue;
        }
        TextFile file = ReadTextFile(path);
        const std::size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
        if (file.status == TextFileStatus::Read)
            ParseRegistryText(file.text, *tree, folder.empty() ? "/" : folder);
        else if (file.status != TextFileStatus::Missing)
            tree->refusals.push_back(TextFileRefusal(file, path));
    }
    return tree;
}

}  // namespace

std::string ExecutableDirectory() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return ".";
    std::string path(buffer, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string PrivateDirectory(const std::string& exeDir) {
    struct stat st {};
    if (::stat((exeDir + "/libopenasio.so").c_str(), &st) == 0) return exeDir;
    return exeDir + "/" + ECHOLAD_PRIVATE_DIR_FROM_BIN;
}

std::string PrivateDirectory() {
    return PrivateDirectory(ExecutableDirectory());
}

RegistryLocations DefaultRegistryLocations() {
    const std::string dir = PrivateDirectory();
    RegistryLocations l;
    l.files = {dir + "/drivers/echolad-drivers.reg", "/etc/echolad/asio.reg"};
    l.systemDirectory = dir + "/drivers";
    l.windowsDirectory = ECHOLAD_SYSTEM_DRIVER_DIR;
    return l;
}

void SetRegistryLocations(const RegistryLocations& locations) {
    std::lock_guard lock(gLocationsMutex);
    gLocations = locations;
    gLocationsSet = true;
}

RegistryLocations CurrentRegistryLocations() {
    std::lock_guard lock(gLocationsMutex);
    if (!gLocationsSet) {
        gLocations = DefaultRegistryLocations();
        gLocationsSet = true;
    }
    return gLocations;
}

bool GetSystemDirectory(std::string& directory) {
    const std::string d = CurrentRegistryLocations().systemDirectory;
    if (d.empty()) return false;
    directory = d;
    return true;
}

bool GetWindowsDirectory(std::string& directory) {
    const std::string d = CurrentRegistryLocations().windowsDirectory;
    if (d.empty()) return false;
    directory = d;
    return true;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

TRegistry::TRegistry(RegistryRoot root)
    : root_(root), tree_(LoadRegistry(CurrentRegistryLocations().files)) {}

TRegistry::~TRegistry() = default;

bool TRegistry::OpenKeyReadOnly(const std::string& path) {
    std::vector<std::string> parts = SplitKey(path);
    parts.insert(parts.begin(),
                 root_ == RegistryRoot::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CLASSES_ROOT");
    parts = SplitKey(JoinFolded(parts, parts.size()));  // fold SOFTWARE\Classes into the root
    const std::string key = JoinFolded(parts, parts.size());
    if (tree_->keys.find(key) == tree_->keys.end()) return false;
    openKey_ = key;
    return true;
}

const std::vector<std::string>& TRegistry::Refusals() const {
    return tree_->refusals;
}

void TRegistry::CloseKey() {
    openKey_.clear();
}

void TRegistry::GetKeyNames(std::vector<std::string>& names) const {
    names.clear();
    if (openKey_.empty()) return;
    const auto it = tree_->keys.find(openKey_);
    if (it != tree_->keys.end()) names = it->second.children;
}

std::string TRegistry::ReadString(const std::string& name) const {
    if (openKey_.empty()) return {};
    const auto it = tree_->keys.find(openKey_);
    if (it == tree_->keys.end()) return {};
    const std::string folded = Fold(name);
    for (const auto& v : it->second.values)
        if (v.first == folded) return v.second;
    return {};
}

std::string TRegistry::ValueFolder(const std::string& name) const {
    if (openKey_.empty()) return {};
    const auto it = tree_->keys.find(openKey_);
    if (it == tree_->keys.end()) return {};
    const std::string folded = Fold(name);
    for (const auto& v : it->second.values)
        if (v.first == folded) return v.folder;
    return {};
}

bool TRegistry::ValueExists(const std::string& name) const {
    if (openKey_.empty()) return false;
    const auto it = tree_->keys.find(openKey_);
    if (it == tree_->keys.end()) return false;
    const std::string folded = Fold(name);
    return std::any_of(it->second.values.begin(), it->second.values.end(),
                       [&](const auto& v) { return v.first == folded; });
}

}  // namespace echolad
