// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/key_value_file.h"

#include "platform/text_file.h"

namespace echolad {

KeyValueLines ParseKeyValueLines(std::string_view text) {
    KeyValueLines lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        lines.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
    }
    return lines;
}

KeyValueLines ReadKeyValueFile(const std::string& path) {
    const TextFile file = ReadTextFile(path);
    return file.status == TextFileStatus::Read ? ParseKeyValueLines(file.text) : KeyValueLines{};
}

std::string KeyValue(const KeyValueLines& lines, const std::string& key,
                     const std::string& fallback) {
    // lower_bound, not find: of equal keys, find may return any.
    const auto it = lines.lower_bound(key);
    return it == lines.end() || it->first != key ? fallback : it->second;
}

}  // namespace echolad
