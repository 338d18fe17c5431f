// SPDX-License-Identifier: GPL-3.0-or-later
// The user's folders and the drivers' key=value files: one rule for where,
// and reading that neither blocks on a FIFO nor takes in a huge file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/key_value_file.h"
#include "platform/text_file.h"
#include "platform/xdg_dirs.h"
#include "tests/support/temp_dir.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

TEST(XdgBaseDir, AnAbsoluteVariableElseAnAbsoluteHomeElseNone) {
    struct Row {
        const char* name;
        const char* variable;
        const char* home;
        const char* dir;
    };
    const Row rows[] = {
        {"variable", "/cfg", "/home/u", "/cfg/"},
        {"variable with its slash", "/cfg/", "/home/u", "/cfg/"},
        {"unset: home", "", "/home/u", "/home/u/.config/"},
        {"home with its slash", "", "/home/u/", "/home/u/.config/"},
        {"relative variable ignored", "cfg", "/home/u", "/home/u/.config/"},
        {"relative home ignored", "", "home/u", ""},
        {"neither", "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(XdgBaseDir(row.variable, row.home, ".config"), row.dir);
    }
}

TEST(KeyValueLines, CommentsLineEndsRepeatsAndValuesWithEquals) {
    const KeyValueLines lines = ParseKeyValueLines(
        "# a comment\r\nin_1=system:capture_1\r\n\nno equals sign\nin_1=other:out\n"
        "in_2=\nfile=/a=b.wav\n=empty key\nlast=no newline");
    const auto in1 = lines.equal_range("in_1");
    ASSERT_EQ(std::distance(in1.first, in1.second), 2);
    EXPECT_EQ(in1.first->second, "system:capture_1");  // file order, '\r' gone
    EXPECT_EQ(std::next(in1.first)->second, "other:out");
    EXPECT_EQ(KeyValue(lines, "in_2", "unset"), "");
    EXPECT_EQ(KeyValue(lines, "file"), "/a=b.wav");
    EXPECT_EQ(KeyValue(lines, ""), "empty key");
    EXPECT_EQ(KeyValue(lines, "last"), "no newline");
    EXPECT_EQ(KeyValue(lines, "missing", "fallback"), "fallback");
    EXPECT_EQ(lines.count("# a comment"), 0u);
    EXPECT_EQ(lines.size(), 6u);
}

TEST(KeyValueFile, ReadsARegularFileAndRefusesAFifoOrAHugeFile) {
    const test::TempDir temp("kv");
    const fs::path& dir = temp.path();

    const fs::path regular = dir / "regular.ini";
    std::ofstream(regular) << "file=/x.wav\n";
    EXPECT_EQ(KeyValue(ReadKeyValueFile(regular.string()), "file"), "/x.wav");

    // A FIFO without a writer: an open that blocked would hang here.
    const fs::path fifo = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_TRUE(ReadKeyValueFile(fifo.string()).empty());

    const fs::path huge = dir / "huge.ini";
    {
        std::ofstream out(huge);
        out << "file=/y.wav\n";
        out << std::string(kTextFileLimit, '#');
    }
    EXPECT_TRUE(ReadKeyValueFile(huge.string()).empty());

    EXPECT_TRUE(ReadKeyValueFile((dir / "missing.ini").string()).empty());
}

}  // namespace
}  // namespace echolad
