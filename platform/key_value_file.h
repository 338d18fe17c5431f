// SPDX-License-Identifier: GPL-3.0-or-later
// Small settings files of plain "key=value" lines (the drivers' files): read
// under platform/text_file.h's rule (no blocking open, a regular file, at
// most kTextFileLimit bytes), so a FIFO or a huge file under the name reads
// as an empty file. '#' starts a comment line; a line without '=' is
// skipped; a key may repeat (all its values are kept, in file order);
// "\r\n" line ends are taken as "\n".
//
// Threads: any thread but a real-time one (file I/O, allocation).
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace echolad {

using KeyValueLines = std::multimap<std::string, std::string>;

KeyValueLines ParseKeyValueLines(std::string_view text);

// The lines of the file at path; none when it is missing or refused.
KeyValueLines ReadKeyValueFile(const std::string& path);

// The first value of key, or fallback when the key is absent.
std::string KeyValue(const KeyValueLines& lines, const std::string& key,
                     const std::string& fallback = {});

}  // namespace echolad
