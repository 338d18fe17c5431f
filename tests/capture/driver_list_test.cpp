// SPDX-License-Identifier: GPL-3.0-or-later
// The driver list over temporary registry files and directories: the lookup
// of a driver's file, the order of the list, refused entries, and the
// registry file format itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/driver_list.h"
#include "capture_test_support.h"
#include "platform/registry.h"

namespace echolad {
namespace {

using test::kRegHeader;
using test::RegEntry;
using test::TempDir;

// Tests how driver entries in registry text become a list of usable drivers, and how that text is
// read. Each fixture test builds a temporary system and Windows directory, writes a registry file,
// points the program-wide registry locations at it and then runs the lookup or the listing. The
// last tests go below the list, to GUID parsing and the registry reader itself, and end with the
// default locations of the build tree. Because the locations are shared by the whole program, each
// test that changes them puts the defaults back or starts by setting its own.
constexpr char kClsid1[] = "{11111111-2222-3333-4444-555555555555}";

class DriverListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        sys = dir.str() + "system";
        win = dir.str() + "windows";
        std::filesystem::create_directories(sys);
        std::filesystem::create_directories(win);
    }
    void TearDown() override { SetRegistryLocations(DefaultRegistryLocations()); }
    void UseRegistry(const std::string& body, bool systemQuery = true, bool windowsQuery = true) {
        const std::string reg = dir.File("r.reg", std::string(kRegHeader) + body);
        SetRegistryLocations(
            RegistryLocations{{reg}, systemQuery ? sys : "", windowsQuery ? win : ""});
    }
    TempDir dir;
    std::string sys, win;
};

TEST_F(DriverListTest, FindsTheDriverFileAsTheLookupRulesSay) {
    struct Case {
        const char* name;
        const char* inprocServer;  // "%s" stands for the temp dir
        bool inSystem, inWindows, systemQuery;
        const char* expected;  // "" = not found
    };
    const Case cases[] = {
        {"bare in both: system wins", "d.so", true, true, true, "/system/d.so"},
        {"bare in Windows only", "d.so", false, true, true, "/windows/d.so"},
        {"bare in neither", "d.so", false, false, true, ""},
        {"empty default value", "", true, true, true, ""},
        {"full path that exists", "%s/system/d.so", true, false, true, "/system/d.so"},
        {"full path, no fallback", "%s/elsewhere/d.so", true, true, true, ""},
        {"failing system query", "d.so", true, true, false, "/windows/d.so"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(sys + "/d.so");
        std::filesystem::remove(win + "/d.so");
        if (c.inSystem) dir.File("system/d.so", "x");
        if (c.inWindows) dir.File("windows/d.so", "x");
        std::string server = c.inprocServer;
        if (const auto at = server.find("%s"); at != std::string::npos)
            server.replace(at, 2, dir.path().string());
        UseRegistry(RegEntry("D", kClsid1, server), c.systemQuery);

        std::string path = "untouched";
        const int32_t result = FindDriverDll(kClsid1, path);
        TAsioDriverList list;
        ListAsioDrivers(list);
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(list.empty());
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(path, dir.path().string() + c.expected);
            ASSERT_EQ(list.size(), 1u);
            EXPECT_STREQ(list[0].driverFile, (dir.path().string() + c.expected).c_str());
            EXPECT_STREQ(list[0].driverName, "D");
        }
    }
}

// Six driver entries go in and three come out, in file order: "Zeta" stays before "Alpha", which
// sorting by name would swap. Each refused entry lacks a different thing: the CLSID value, the
// server key, or a valid GUID.
TEST_F(DriverListTest, KeepsRegistryOrderAndLeavesOutBrokenEntries) {
    dir.File("system/a.so", "x");
    const std::string body =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO]\n\n" + RegEntry("Zeta", kClsid1, "a.so") +
        // no CLSID value
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\NoClsid]\n\"Description\"=\"x\"\n\n" +
        // a class without InprocServer32
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\NoServer]\n\"CLSID\"=\"{22222222-2222-3333-4444-"
        "555555555555}\"\n\n" +
        // finds a file but is no GUID: refused
        RegEntry("NotAGuid", "{not-a-guid}", "a.so") +
        RegEntry("Alpha", "{33333333-2222-3333-4444-55555555AAAA}", "a.so") +
        // CLSID text in lower case finds the upper-case class key
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Lower]\n\"clsid\"=\"{33333333-2222-3333-4444-"
        "55555555aaaa}\"\n\n";
    UseRegistry(body);
    TAsioDriverList list;
    list.resize(3);  // emptied first
    ListAsioDrivers(list);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].driverName, "Zeta");
    EXPECT_STREQ(list[1].driverName, "Alpha");
    EXPECT_STREQ(list[2].driverName, "Lower");
    EXPECT_EQ(list[0].clsid.data1, 0x11111111u);
    EXPECT_EQ(list[0].clsid.data2, 0x2222);
    EXPECT_EQ(list[0].clsid.data3, 0x3333);
    // The last eight bytes keep the order of the text: "4444-555555555555" gives 44 44, then six
    // times 55.
    const uint8_t tail[8] = {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
    EXPECT_EQ(std::memcmp(list[0].clsid.data4, tail, 8), 0);
    // "Lower" has no class key of its own and uses Alpha's; hex digits in either case parse to the
    // same GUID.
    EXPECT_TRUE(list[1].clsid == list[2].clsid);
}

TEST_F(DriverListTest, NoAsioKeyGivesAnEmptyList) {
    UseRegistry("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Other]\n\"a\"=\"b\"\n");
    // Starts with two elements, so an empty result shows that the list is cleared even when there
    // is nothing to read.
    TAsioDriverList list(2);
    ListAsioDrivers(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(DriverListTest, CutsLongNamesToTheirFields) {
    const std::string longName(600, 'N');
    dir.File("system/a.so", "x");
    UseRegistry(RegEntry(longName, kClsid1, "a.so"));
    TAsioDriverList list;
    ListAsioDrivers(list);
    ASSERT_EQ(list.size(), 1u);
    // 511 bytes of the 600 remain, followed by the terminating zero.
    EXPECT_EQ(std::strlen(list[0].driverName), 511u);
    // A two-byte character across byte 511 is left out whole, never cut.
    for (const std::size_t ascii : {std::size_t{510}, std::size_t{509}}) {
        SCOPED_TRACE(ascii);
        const std::string name = std::string(ascii, 'N') + "Эхолад";
        UseRegistry(RegEntry(name, kClsid1, "a.so"));
        ListAsioDrivers(list);
        ASSERT_EQ(list.size(), 1u);
        // 510 + "Э" is 512 bytes: the "Э" goes; 509 + "Э" fits in 511.
        EXPECT_EQ(std::string(list[0].driverName), name.substr(0, ascii == 510 ? 510 : 511));
    }
}

// A registry file that is no regular file, or larger than 1 MiB, is left out
// at once with a message (a FIFO must not block the start); the other files
// are read as usual.
TEST_F(DriverListTest, RefusesRegistryFilesThatAreNotRegularOrTooLarge) {
    dir.File("system/a.so", "x");
    const std::string good =
        dir.File("good.reg", std::string(kRegHeader) + RegEntry("A", kClsid1, "a.so"));
    const std::string fifo = dir.str() + "fifo.reg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const std::string zero = dir.str() + "zero.reg";
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string large =
        dir.File("large.reg", std::string(kRegHeader) + RegEntry("B", kClsid1, "a.so") +
                                  std::string(std::size_t{1} << 20, ';'));
    SetRegistryLocations(
        RegistryLocations{{fifo, good, zero, large, dir.str() + "none.reg"}, sys, win});
    TAsioDriverList list;
    std::vector<std::string> refusals;
    ListAsioDrivers(list, &refusals);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_STREQ(list[0].driverName, "A");
    ASSERT_EQ(refusals.size(), 3u);  // a missing file is no refusal
    EXPECT_NE(refusals[0].find(fifo), std::string::npos);
    EXPECT_NE(refusals[0].find("не обычный файл"), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[1].find(zero), std::string::npos);
    EXPECT_NE(refusals[1].find("не обычный файл"), std::string::npos) << refusals[1];
    EXPECT_NE(refusals[2].find(large), std::string::npos);
    EXPECT_NE(refusals[2].find("больше 1 МиБ"), std::string::npos) << refusals[2];
}

// A relative module path is taken from the folder of the registry file
// that names it, never from the current directory; a module that others
// could have written or replaced is refused, with its reason; so is a
// registry file others could have written.
TEST_F(DriverListTest, ModulesFromTrustedPlacesOnly) {
    namespace fs = std::filesystem;
    struct Row {
        const char* name;
        const char* file;    // the module, under the temp dir
        const char* inproc;  // as the registry file (in regs/) names it
        fs::perms folderMode, fileMode;
        bool otherOwner;
        const char* why;  // "" = listed
    };
    constexpr auto kFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec;
    constexpr auto kFile = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                           fs::perms::others_read;
    const Row rows[] = {
        {"relative, below the registry file", "regs/sub/a.so", "sub/a.so", kFolder, kFile, false,
         ""},
        {"relative, above it", "up/a.so", "../up/a.so", kFolder, kFile, false, ""},
        {"world-writable module", "regs/w/a.so", "w/a.so", kFolder, kFile | fs::perms::others_write,
         false, "могут изменять другие"},
        {"in a folder others may write", "regs/open/a.so", "open/a.so", fs::perms::all, kFile,
         false, "могут писать другие"},
        {"in such a folder with the sticky bit", "regs/tmp/a.so", "tmp/a.so",
         fs::perms::all | fs::perms::sticky_bit, kFile, false, ""},
        {"owned by another user", "regs/other/a.so", "other/a.so", kFolder, kFile, true,
         "другой пользователь"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path module = dir.path() / row.file;
        fs::remove_all(dir.path() / "regs");
        fs::remove_all(dir.path() / "up");
        dir.File(row.file, "x");
        fs::permissions(module.parent_path(), row.folderMode);
        fs::permissions(module, row.fileMode);
        if (row.otherOwner && ::chown(module.c_str(), 65534, 65534) != 0) continue;  // not root
        const std::string reg =
            dir.File("regs/r.reg", std::string(kRegHeader) + RegEntry("A", kClsid1, row.inproc));
        SetRegistryLocations(RegistryLocations{{reg}, sys, win});
        TAsioDriverList list;
        std::vector<std::string> refusals;
        ListAsioDrivers(list, &refusals);
        if (row.why[0] == '\0') {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(fs::canonical(list[0].driverFile), fs::canonical(module));
            EXPECT_TRUE(refusals.empty()) << refusals.front();
        } else {
            EXPECT_TRUE(list.empty());
            ASSERT_EQ(refusals.size(), 1u);
            EXPECT_NE(refusals[0].find("Драйвер «A»"), std::string::npos) << refusals[0];
            EXPECT_NE(refusals[0].find(row.why), std::string::npos) << refusals[0];
        }
        std::string path;
        EXPECT_EQ(FindDriverDll(kClsid1, path), row.why[0] == '\0' ? 0 : -1);
    }
    // The registry file itself, writable by others: not read at all.
    fs::remove_all(dir.path() / "regs");
    dir.File("regs/a.so", "x");
    const std::string reg =
        dir.File("regs/r.reg", std::string(kRegHeader) + RegEntry("A", kClsid1, "a.so"));
    fs::permissions(reg, fs::perms::others_write, std::filesystem::perm_options::add);
    SetRegistryLocations(RegistryLocations{{reg}, dir.str() + "regs", win});
    TAsioDriverList list;
    std::vector<std::string> refusals;
    ListAsioDrivers(list, &refusals);
    EXPECT_TRUE(list.empty());
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_NE(refusals[0].find("не прочитан"), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("могут изменять другие"), std::string::npos) << refusals[0];
}

TEST(GuidText, ParsesOnlyTheBracedHyphenatedForm) {
    Guid g{};
    EXPECT_TRUE(ParseGuid("{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}", g));
    EXPECT_EQ(FormatGuid(g), "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10}");
    // In turn: empty, no braces, a digit short, a non-hex digit, a wrong separator, a digit too
    // many.
    for (const char* bad :
         {"", "E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F10", "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F1}",
          "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F1G}", "{E5C1A9B0+3F47-4D2E-9B61-7A0C2D4E8F10}",
          "{E5C1A9B0-3F47-4D2E-9B61-7A0C2D4E8F100}"})
        EXPECT_FALSE(ParseGuid(bad, g)) << bad;
}

TEST(RegistryFiles, ReadsTheExportFormat) {
    TempDir dir;
    // UTF-16LE with byte-order mark, as the registry editor writes; a second
    // file adds, overrides and removes.
    const std::string text =
        "Windows Registry Editor Version 5.00\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{X}\\InprocServer32]\r\n"
        "@=\"C:\\\\drv\\\\a \\\"q\\\".dll\"\r\n"
        "\"Bin\"=hex:01,02,\\\r\n  03\r\n"
        "\"Num\"=dword:00000001\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Б]\r\n\"CLSID\"=\"1\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\A]\r\n\"CLSID\"=\"2\"\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\Gone]\r\n\"CLSID\"=\"3\"\r\n";
    std::string utf16 = "\xFF\xFE";
    // Convert the UTF-8 text to UTF-16LE (BMP only here).
    for (std::size_t i = 0; i < text.size();) {
        uint32_t u = static_cast<uint8_t>(text[i]);
        int n = 1;
        if (u >= 0xE0) {
            u = ((u & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            n = 3;
        } else if (u >= 0xC0) {
            u = ((u & 0x1F) << 6) | (text[i + 1] & 0x3F);
            n = 2;
        }
        utf16 += static_cast<char>(u & 0xFF);
        utf16 += static_cast<char>(u >> 8);
        i += n;
    }
    const std::string first = dir.File("a.reg", utf16);
    const std::string second =
        dir.File("b.reg",
                 "\xEF\xBB\xBFWindows Registry Editor Version 5.00\n\n"
                 "[-HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\gone]\n"
                 "[hklm\\software\\asio\\a]\n\"clsid\"=\"2b\"\n\"Extra\"=\"e\"\n\"Extra\"=-\n");
    const std::string ignored =
        dir.File("c.reg", "not a registry file\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\ASIO\\C]\n");
    SetRegistryLocations(
        RegistryLocations{{first, second, ignored, dir.str() + "missing.reg"}, "", ""});

    TRegistry reg(RegistryRoot::ClassesRoot);
    ASSERT_TRUE(reg.OpenKeyReadOnly("clsid\\{x}\\inprocserver32"));
    EXPECT_EQ(reg.ReadString(""), "C:\\drv\\a \"q\".dll");
    EXPECT_FALSE(reg.ValueExists("Bin"));  // not a string
    EXPECT_EQ(reg.ReadString("Num"), "");
    reg.SetRoot(RegistryRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\ASIO"));
    std::vector<std::string> names;
    reg.GetKeyNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"Б", "A"}));
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\asio\\a"));
    EXPECT_EQ(reg.ReadString("CLSID"), "2b");
    EXPECT_FALSE(reg.ValueExists("extra"));
    EXPECT_FALSE(reg.OpenKeyReadOnly("software\\asio\\C"));
    EXPECT_FALSE(reg.OpenKeyReadOnly("software\\asio\\Gone"));
    SetRegistryLocations(DefaultRegistryLocations());
}

TEST(RegistryFiles, TheBuildListsTheBundledGenerator) {
    // The default locations, as a program in the build tree sees them.
    SetRegistryLocations(DefaultRegistryLocations());
    TAsioDriverList list;
    ListAsioDrivers(list);
    // Only the first entry is checked, so the default locations may list further drivers.
    ASSERT_GE(list.size(), 1u);
    EXPECT_STREQ(list[0].driverName, "Генератор сигналов");
    EXPECT_EQ(std::string(list[0].driverFile), test::kGeneratorModule);
}

}  // namespace
}  // namespace echolad
