// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/state/settings_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "shared_state/view_state.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(ECHOLAD_BINARY_DIR) / "settings-test" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = dir_ / kSettingsFileName;
        ResetViewState();
    }
    void TearDown() override { ResetViewState(); }
    fs::path dir_;
    fs::path path_;
};

TEST(ProfileInteger, Forms) {
    struct Row {
        const char* text;
        std::optional<int32_t> value;
    };
    const Row rows[] = {
        {"0", 0},
        {"42", 42},
        {"-5", -5},
        {"  17\t", 17},
        {"0x10", 16},
        {"0X1f", 31},
        {"$FF", 255},
        {"$ffffffff", -1},
        {"0x7FFFFFFF", INT32_MAX},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"0x100000000", std::nullopt},
        {"0x", std::nullopt},  // two characters: decimal, and not a number
        {"$", std::nullopt},
        {"abc", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"--5", std::nullopt},
        {"1 2", std::nullopt},
        {"0x1G", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ParseProfileInteger(row.text), row.value);
    }
}

// What the program makes of a stored file: each row is a file (or none) and
// the settings it yields after the read rules.
TEST_F(SettingsFileTest, ReadRules) {
    struct Row {
        const char* name;
        const char* content;  // nullptr: no file
        StoredSettings expected;
    };
    const StoredSettings d;
    auto with = [&d](auto change) {
        StoredSettings s = d;
        change(s);
        return s;
    };
    const Row rows[] = {
        {"no file", nullptr, d},
        {"empty file", "", d},
        {"SpChannel keeps its low 8 bits", "[Spectrum]\nSpChannel=265\n",
         with([](StoredSettings& s) { s.spChannel = 9; })},
        {"SpChannel 258 is 2", "[Spectrum]\nSpChannel=258\n",
         with([](StoredSettings& s) { s.spChannel = 2; })},
        {"SpChannel 0 falls back", "[Spectrum]\nSpChannel=0\n", d},
        {"SpChannel 10 falls back", "[Spectrum]\nSpChannel=10\n", d},
        {"DrawPhase 5 is true, RealTime -1 true", "[Spectrum]\nDrawPhase=5\nRealTime=-1\n",
         with([](StoredSettings& s) { s.realTime = true; })},
        {"DrawPhase 0 is false", "[Spectrum]\nDrawPhase=0\n",
         with([](StoredSettings& s) { s.drawPhase = false; })},
        {"boolean non-number is the default", "[Spectrum]\nDrawPhase=yes\n", d},
        {"ScopeMas hex", "[Spectrum]\nScopeMas=0x10\n",
         with([](StoredSettings& s) { s.scopeMas = 16; })},
        {"ScopeMas dollar hex", "[Spectrum]\nScopeMas=$14\n",
         with([](StoredSettings& s) { s.scopeMas = 20; })},
        {"ScopeMas not a number", "[Spectrum]\nScopeMas=abc\n", d},
        {"ScopeMas clamped high", "[Spectrum]\nScopeMas=200\n",
         with([](StoredSettings& s) { s.scopeMas = 80; })},
        {"ScopeMas clamped low", "[Spectrum]\nScopeMas=1\n", d},
        {"ScopeShift clamped", "[Spectrum]\nScopeShift=-900\n",
         with([](StoredSettings& s) { s.scopeShift = -500; })},
        {"SpectrSensor left to its bar", "[Spectrum]\nSpectrSensor=9999\n",
         with([](StoredSettings& s) { s.spectrSensor = 9999; })},
        {"MasterPhase out of range", "[Spectrum]\nMasterPhase=9\n", d},
        {"MasterPhase 8", "[Spectrum]\nMasterPhase=8\n",
         with([](StoredSettings& s) { s.masterPhase = 8; })},
        {"FFTWindowNum 10 falls back", "[Settings]\nFFTWindowNum=10\n", d},
        {"FFTWindowNum 265 is 9", "[Settings]\nFFTWindowNum=265\n",
         with([](StoredSettings& s) { s.fftWindowNum = 9; })},
        {"names without case, blanks ignored",
         "[SPECTRUM]\n  asio_index = 3 \n[place]\nspectrumleft=-250\nSPECTRUMTOP=0x20\n"
         "[settings]\nconnect=1\n",
         with([](StoredSettings& s) {
             s.asioIndex = 3;
             s.spectrumLeft = -250;
             s.spectrumTop = 32;
             s.connect = true;
         })},
        {"key in the wrong section is not seen", "[Place]\nScopeMas=20\n", d},
        {"first of two sections counts", "[Spectrum]\nScopeMas=10\n[Spectrum]\nScopeMas=20\n",
         with([](StoredSettings& s) { s.scopeMas = 10; })},
        {"comment lines are not keys", "[Spectrum]\n;ScopeMas=20\n#ScopeMas=30\n", d},
        {"CRLF and a BOM", "\xEF\xBB\xBF[Spectrum]\r\nScopeMas=12\r\n",
         with([](StoredSettings& s) { s.scopeMas = 12; })},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(path_);
        if (row.content) WriteText(path_, row.content);
        const StoredSettings s = ReadSettings(SettingsFile(path_.string()));
        const StoredSettings& e = row.expected;
        EXPECT_EQ(s.asioIndex, e.asioIndex);
        EXPECT_EQ(s.spChannel, e.spChannel);
        EXPECT_EQ(s.scopeMas, e.scopeMas);
        EXPECT_EQ(s.spectrSensor, e.spectrSensor);
        EXPECT_EQ(s.scopeShift, e.scopeShift);
        EXPECT_EQ(s.masterPhase, e.masterPhase);
        EXPECT_EQ(s.drawPhase, e.drawPhase);
        EXPECT_EQ(s.realTime, e.realTime);
        EXPECT_EQ(s.spectrumLeft, e.spectrumLeft);
        EXPECT_EQ(s.spectrumTop, e.spectrumTop);
        EXPECT_EQ(s.fftWindowNum, e.fftWindowNum);
        EXPECT_EQ(s.connect, e.connect);
    }
}

// A first run: no file, defaults into the view state, and the close writes
// all twelve keys in the write order into a new file, then the driver's name.
TEST_F(SettingsFileTest, FirstRunWritesEveryKey) {
    SettingsFile file(path_.string());
    ApplySettings(ReadSettings(file));
    EXPECT_EQ(SelectedChannel.load(), 9);
    EXPECT_EQ(WindowKind, 2);
    EXPECT_EQ(DrawPhase, 1);
    EXPECT_EQ(ASIO_Index, -1);
    EXPECT_EQ(WriteSettings(file, CurrentSettings(100, 100, 100)), "");
    EXPECT_EQ(ReadText(path_),
              "[Spectrum]\n"
              "ASIO_Index=-1\n"
              "SpChannel=9\n"
              "SpectrSensor=100\n"
              "ScopeMas=4\n"
              "ScopeShift=0\n"
              "MasterPhase=1\n"
              "DrawPhase=1\n"
              "RealTime=0\n"
              "ASIO_Name=\n"
              "\n"
              "[Place]\n"
              "SpectrumLeft=100\n"
              "SpectrumTop=100\n"
              "\n"
              "[Settings]\n"
              "FFTWindowNum=2\n"
              "Connect=0\n");
}

// Every key written at close comes back at the next start.
TEST_F(SettingsFileTest, SavedValuesComeBack) {
    ASIO_Index = 2;
    SelectedChannel.store(3);
    ScopeMas = 80;
    ScopeShift = -500;
    MasterPhase = 8;
    DrawPhase = 0;
    RealTime = 1;
    WindowKind = 9;
    Connect = 1;
    SettingsFile file(path_.string());
    ASSERT_EQ(WriteSettings(file, CurrentSettings(5000, -250, 1079)), "");
    ResetViewState();
    const StoredSettings s = ReadSettings(file);
    ApplySettings(s);
    EXPECT_EQ(ASIO_Index, 2);
    EXPECT_EQ(SelectedChannel.load(), 3);
    EXPECT_EQ(ScopeMas, 80);
    EXPECT_EQ(ScopeShift, -500);
    EXPECT_EQ(MasterPhase, 8);
    EXPECT_EQ(DrawPhase, 0);
    EXPECT_EQ(RealTime, 1);
    EXPECT_EQ(WindowKind, 9);
    EXPECT_EQ(Connect, 1);
    EXPECT_EQ(s.spectrSensor, 5000);
    EXPECT_EQ(s.spectrumLeft, -250);
    EXPECT_EQ(s.spectrumTop, 1079);
}

// A file someone edited by hand: comments, blank lines, foreign keys and a
// foreign section stay where they are; known keys change in place (keeping
// their spelling); missing keys join their section; CRLF endings are kept.
TEST_F(SettingsFileTest, HandWrittenFileSurvivesASave) {
    for (const std::string eol : {"\n", "\r\n"}) {
        SCOPED_TRACE(eol.size());
        auto text = [&eol](std::initializer_list<const char*> lines) {
            std::string out;
            for (const char* l : lines) out += std::string(l) + eol;
            return out;
        };
        WriteText(path_, text({"; Эхолад: настройки пульта", "[spectrum]", "scopemas = 200",
                               "DrawPhase=5", "Чужой ключ=оставить как есть", "# конец", "",
                               "[Другое]", "Ключ=Значение", "", "[Place]", "SpectrumTop=-1"}));
        SettingsFile file(path_.string());
        const StoredSettings read = ReadSettings(file);
        EXPECT_EQ(read.scopeMas, 80);
        EXPECT_TRUE(read.drawPhase);
        EXPECT_EQ(read.spectrumTop, -1);
        EXPECT_EQ(WriteSettings(file, read), "");
        EXPECT_EQ(ReadText(path_), text({"; Эхолад: настройки пульта",
                                         "[spectrum]",
                                         "scopemas=80",
                                         "DrawPhase=1",
                                         "Чужой ключ=оставить как есть",
                                         "# конец",
                                         "ASIO_Index=-1",
                                         "SpChannel=9",
                                         "SpectrSensor=100",
                                         "ScopeShift=0",
                                         "MasterPhase=1",
                                         "RealTime=0",
                                         "ASIO_Name=",
                                         "",
                                         "[Другое]",
                                         "Ключ=Значение",
                                         "",
                                         "[Place]",
                                         "SpectrumTop=-1",
                                         "SpectrumLeft=100",
                                         "",
                                         "[Settings]",
                                         "FFTWindowNum=2",
                                         "Connect=0"}));
        // Reading again gives what was saved.
        EXPECT_EQ(ReadSettings(file).scopeMas, 80);
        EXPECT_EQ(file.ReadString("Другое", "Ключ"), "Значение");
    }
}

TEST_F(SettingsFileTest, OneKeyAtATime) {
    SettingsFile file(path_.string());
    // A last line without its line ending.
    WriteText(path_, "[A]\nx=1");
    EXPECT_EQ(file.WriteString("a", "Y", "Текст"), "");
    EXPECT_EQ(file.WriteInteger("A", "X", -7), "");
    EXPECT_EQ(ReadText(path_), "[A]\nx=-7\nY=Текст\n");
    EXPECT_EQ(file.ReadString("A", "y"), "Текст");
    EXPECT_EQ(file.ReadInteger("a", "x", 0), -7);
    // Quotes around a value are not part of it.
    WriteText(path_, "[A]\nq=\"5\"\n");
    EXPECT_EQ(file.ReadInteger("A", "q", 0), 5);
}

TEST_F(SettingsFileTest, FailingWriteIsReported) {
    WriteText(dir_ / "plain-file", "x");
    const std::string badPath = (dir_ / "plain-file" / kSettingsFileName).string();
    SettingsFile file(badPath);
    EXPECT_EQ(file.WriteInteger("Spectrum", "ScopeMas", 4), "Unable to write to " + badPath);
    EXPECT_EQ(WriteSettings(file, StoredSettings{}), "Unable to write to " + badPath);
    // A missing directory is created with the file.
    SettingsFile deeper((dir_ / "new" / "dir" / kSettingsFileName).string());
    EXPECT_EQ(deeper.WriteBool("Settings", "Connect", true), "");
    EXPECT_TRUE(deeper.ReadBool("Settings", "Connect", false));
    // No temporary file is left behind.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_ / "new" / "dir")) ++entries;
    EXPECT_EQ(entries, 1);
}

// Whatever else stands under the settings file's name is refused at once:
// no blocking open (a FIFO without a writer), no endless read (a link to
// /dev/zero), no huge read, no write through it. The start gets the defaults
// and a message that says why.
TEST_F(SettingsFileTest, ANameThatIsNoRegularFileIsRefused) {
    struct Row {
        const char* name;
        void (*make)(const fs::path&);
        const char* why;
        bool writeReplacesIt;  // a link: the write puts a file of ours in its place
    };
    const Row rows[] = {
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "не обычный файл", false},
        {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "не обычный файл", true},
        {"directory", [](const fs::path& p) { fs::create_directory(p); }, "не обычный файл", false},
        {"larger than 1 MiB",
         [](const fs::path& p) {
             WriteText(p, "[Spectrum]\nScopeMas=40\n" + std::string(std::size_t{1} << 20, ';'));
         },
         "больше 1 МиБ", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(path_);
        row.make(path_);
        const auto type = fs::symlink_status(path_).type();
        SettingsFile file(path_.string());
        try {
            ReadSettings(file);
            ADD_FAILURE() << "read without a refusal";
        } catch (const std::runtime_error& refused) {
            const std::string what = refused.what();
            EXPECT_NE(what.find(path_.string()), std::string::npos) << what;
            EXPECT_NE(what.find(row.why), std::string::npos) << what;
        }
        EXPECT_EQ(file.ReadInteger("Spectrum", "ScopeMas", 4), 4);
        const std::string error = WriteSettings(file, StoredSettings{});
        if (row.writeReplacesIt) {
            EXPECT_EQ(error, "");
            EXPECT_EQ(fs::symlink_status(path_).type(), fs::file_type::regular);
            EXPECT_NE(ReadText(path_).find("ScopeMas=4"), std::string::npos);
        } else {
            EXPECT_EQ(error.rfind("Unable to write to " + path_.string(), 0), 0u) << error;
            EXPECT_EQ(fs::symlink_status(path_).type(), type);  // left as it was
        }
    }
}

// A link planted at the name, to someone's file: the save replaces the link
// with the settings file and leaves the other file as it was.
TEST_F(SettingsFileTest, APlantedLinkIsReplacedNotFollowed) {
    const fs::path victim = path_.parent_path() / "victim.txt";
    WriteText(victim, "not settings\n");
    fs::remove_all(path_);
    fs::create_symlink(victim, path_);
    SettingsFile file(path_.string());
    EXPECT_EQ(WriteSettings(file, StoredSettings{}), "");
    EXPECT_EQ(ReadText(victim), "not settings\n");
    EXPECT_EQ(fs::symlink_status(path_).type(), fs::file_type::regular);
    EXPECT_EQ(ReadSettings(file).scopeMas, 4);
    EXPECT_EQ((fs::status(path_).permissions() & fs::perms::others_write), fs::perms::none);
    fs::remove(victim);
}

// Two instances closing at the same moment: each save is one locked
// read-modify-write, so every round ends with a whole save of one of them,
// all twelve keys, and the lines neither of them owns kept.
TEST_F(SettingsFileTest, TwoProcessesSavingAtOnceKeepEveryKey) {
    constexpr int kRounds = 150;
    const std::string handWritten = "; mine\n[Other]\nkey=value\n";
    int lost = 0;
    for (int round = 0; round < kRounds; ++round) {
        const bool fresh = round % 2 == 0;  // no file, or a hand-written one
        fs::remove(path_);
        if (!fresh) WriteText(path_, handWritten);
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        for (int k = 0; k < 2; ++k) {
            children[k] = ::fork();
            ASSERT_GE(children[k], 0);
            if (children[k] == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);  // both start when the pipe closes
                StoredSettings mine;
                mine.spectrumLeft = 1000 + k;
                mine.spectrumTop = 2000 + k;
                mine.scopeMas = 10 + k;
                SettingsFile file(path_.string());
                ::_exit(WriteSettings(file, mine).empty() ? 0 : 1);
            }
        }
        ::close(go[0]);
        ::close(go[1]);
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        }
        const std::string text = ReadText(path_);
        SettingsFile file(path_.string());
        const int who = file.ReadInteger("Place", "SpectrumLeft", 0) - 1000;
        const bool whole = (who == 0 || who == 1) &&
                           file.ReadInteger("Place", "SpectrumTop", 0) == 2000 + who &&
                           file.ReadInteger("Spectrum", "ScopeMas", 0) == 10 + who;
        int keys = 0;
        for (const char* key : {"ASIO_Index=", "SpChannel=", "SpectrSensor=", "ScopeMas=",
                                "ScopeShift=", "MasterPhase=", "DrawPhase=", "RealTime=",
                                "SpectrumLeft=", "SpectrumTop=", "FFTWindowNum=", "Connect="})
            keys += text.find(key) != std::string::npos;
        const bool kept = fresh || text.rfind(handWritten, 0) == 0;
        if (!whole || keys != 12 || !kept) {
            ++lost;
            ADD_FAILURE() << "round " << round << ":\n" << text;
        }
        if (lost > 3) break;
    }
    // No lock file or temporary file is left beside the settings.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(DataLocations, BesideTheExecutableOrInTheUserDirectories) {
    struct Row {
        const char* name;
        LocationInputs in;
        const char* settings;
        const char* records;
    };
    const Row rows[] = {
        {"portable",
         {"/opt/e/", true, "/x", "/y", "/home/u"},
         "/opt/e/Эхолад.ini",
         "/opt/e/ЗАПИСИ/"},
        {"installed, XDG set",
         {"/usr/bin/", false, "/cfg", "/data/", "/home/u"},
         "/cfg/echolad/Эхолад.ini",
         "/data/echolad/ЗАПИСИ/"},
        {"installed, defaults",
         {"/usr/bin/", false, "", "", "/home/u"},
         "/home/u/.config/echolad/Эхолад.ini",
         "/home/u/.local/share/echolad/ЗАПИСИ/"},
        {"relative XDG ignored",
         {"/usr/bin/", false, "cfg", "data", "/home/u/"},
         "/home/u/.config/echolad/Эхолад.ini",
         "/home/u/.local/share/echolad/ЗАПИСИ/"},
        {"no home at all",
         {"/usr/bin", false, "", "", ""},
         "/usr/bin/Эхолад.ini",
         "/usr/bin/ЗАПИСИ/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DataLocations out = ChooseDataLocations(row.in);
        EXPECT_EQ(out.settingsFile, row.settings);
        EXPECT_EQ(out.recordsDir, row.records);
    }
}

TEST_F(SettingsFileTest, RecordsDirIsCreated) {
    DataLocations beside{(dir_ / kSettingsFileName).string(),
                         (dir_ / kRecordsDirName).string() + "/", true};
    CreateRecordsDir(beside);
    EXPECT_TRUE(fs::is_directory(dir_ / kRecordsDirName));
    DataLocations user{"", (dir_ / "share" / "echolad" / kRecordsDirName).string() + "/", false};
    CreateRecordsDir(user);
    EXPECT_TRUE(fs::is_directory(dir_ / "share" / "echolad" / kRecordsDirName));
    const std::string exeDir = CurrentLocationInputs().executableDir;
    EXPECT_EQ(exeDir.back(), '/');
    EXPECT_TRUE(fs::exists(exeDir + "settings_file_test"));
}

}  // namespace
}  // namespace echolad
