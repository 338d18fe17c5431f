// SPDX-License-Identifier: GPL-3.0-or-later
// The recording and fragment commands: file names, the fragment's size,
// format and time order (oldest sample first, read back with libsndfile),
// the channel buttons locked while recording, and every error reaching the
// user once.
#include "app/form/recording_commands.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "capture/store.h"
#include "recording/wav_file.h"
#include "shared_state/view_state.h"
#include "tests/app/form_test_support.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;
using test::RecordingHost;
using test::TempDir;

// A distinct, exactly representable value for every ring cell.
float Cell(int channel, int32_t position) {
    return static_cast<float>(channel * 2097152 + position) / 16777216.0f;
}

void FillRings() {
    for (int c = 0; c < kChannelCount; ++c) {
        for (int32_t p = 0; p < kRingPositions; ++p) ChannelRing[c][p] = Cell(c, p);
    }
}

std::vector<float> ReadWav(const fs::path& path, int channels, int rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr) << " " << path;
    if (f == nullptr) return {};
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    return samples;
}

class RecordingCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ResetViewState();
        ResetCaptureStore();
        RecordsDir = dir.str();
        model.sbASIO.down = true;
        model.sbRecord.enabled = true;
        model.sbFrame.enabled = true;
    }
    void TearDown() override {
        WavClose();
        WavSetFileSystem(nullptr);
        WavSetMaxDataBytes(0);
        WavSetRingBytes(0);
        ResetCaptureStore();
        ResetViewState();
    }

    TempDir dir{"recording-commands"};
    FormModel model;
    RecordingHost host;
    RecordingCommands commands{model, host};
};

TEST(RecordingFileNameTest, TimeStampWithTenths) {
    std::tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_hour = 14;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(RecordingFileName(t, 345), "202403051407093");
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(RecordingFileName(t, 999), "202412312359599");
    EXPECT_EQ(RecordingFileName().size(), 15u);
}

TEST(FragmentSpansTest, OldestFirstEndingWithTheNewest) {
    struct Row {
        int32_t writePos, first, firstCount, secondCount;
    };
    const Row rows[] = {
        {0, 2, kFragmentFrames, 0},                  // newest at 1048576
        {1, 3, kFragmentFrames - 1, 1},              // newest at 0
        {500, 502, kRingPositions - 502, 500},       // seam in mid-file
        {kRingLastPosition, 1, kFragmentFrames, 0},  // newest at 1048575
        {kRingLastPosition - 1, 0, kFragmentFrames, 0},
    };
    for (const Row& row : rows) {
        const FragmentSpans spans = FragmentSpansFor(row.writePos);
        EXPECT_EQ(spans.first, row.first) << row.writePos;
        EXPECT_EQ(spans.firstCount, row.firstCount) << row.writePos;
        EXPECT_EQ(spans.secondCount, row.secondCount) << row.writePos;
        EXPECT_EQ(spans.firstCount + spans.secondCount, kFragmentFrames);
    }
}

TEST_F(RecordingCommandsTest, EightChannelFragmentInTimeOrder) {
    FillRings();
    const int32_t writePos = 12345;
    RingWritePos.store(writePos);
    SampleRate = 48000;
    commands.sbFrameClick();
    EXPECT_TRUE(host.errors.empty()) << host.errors.front();
    EXPECT_FALSE(model.sbFrame.enabled);
    EXPECT_TRUE(model.WriteFrameTimer.enabled);
    EXPECT_TRUE(FragmentHoldOff.load());  // the intake is held off until the tick

    const fs::path file = dir.path() / "Фрагмент.wav";
    EXPECT_EQ(fs::file_size(file), 44u + 33554400u);
    const std::vector<float> samples = ReadWav(file, 8, 48000);
    ASSERT_EQ(samples.size(), std::size_t{8} * kFragmentFrames);
    // Frame i holds ring position writePos + 2 + i (cyclically): the oldest
    // first, the newest (writePos - 1) last.
    int32_t mismatches = 0;
    for (int32_t i = 0; i < kFragmentFrames; ++i) {
        const int32_t p = (writePos + 2 + i) % kRingPositions;
        for (int c = 0; c < 8; ++c) {
            if (samples[static_cast<std::size_t>(i) * 8 + c] != Cell(c, p)) ++mismatches;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(samples[samples.size() - 1], Cell(7, writePos - 1));

    commands.WriteFrameTimerTimer();
    EXPECT_TRUE(model.sbFrame.enabled);
    EXPECT_FALSE(model.WriteFrameTimer.enabled);
    EXPECT_FALSE(FragmentHoldOff.load());
}

TEST_F(RecordingCommandsTest, OneChannelFragmentReplacesTheOldOne) {
    FillRings();
    RingWritePos.store(1);  // newest sample at position 0
    SelectedChannel.store(3);
    commands.sbFrameClick();
    commands.WriteFrameTimerTimer();
    commands.sbFrameClick();  // a second fragment replaces the first
    const fs::path file = dir.path() / "Фрагмент.wav";
    EXPECT_EQ(fs::file_size(file), 44u + 4194300u);
    const std::vector<float> samples = ReadWav(file, 1, 8000);
    ASSERT_EQ(samples.size(), std::size_t{kFragmentFrames});
    EXPECT_EQ(samples.front(), Cell(2, 3));
    EXPECT_EQ(samples[kFragmentFrames - 2], Cell(2, kRingLastPosition));
    EXPECT_EQ(samples.back(), Cell(2, 0));
    EXPECT_TRUE(host.errors.empty());
}

TEST_F(RecordingCommandsTest, FragmentWithoutCaptureHoldsZeros) {
    commands.sbFrameClick();
    const std::vector<float> samples = ReadWav(dir.path() / "Фрагмент.wav", 8, 8000);
    ASSERT_EQ(samples.size(), std::size_t{8} * kFragmentFrames);
    for (float v : samples) ASSERT_EQ(v, 0.0f);
}

TEST_F(RecordingCommandsTest, FragmentRefusedWhileRecording) {
    model.sbRecord.down = true;
    commands.sbFrameClick();
    EXPECT_FALSE(fs::exists(dir.path() / "Фрагмент.wav"));
    EXPECT_TRUE(model.sbFrame.enabled);
    EXPECT_FALSE(model.WriteFrameTimer.enabled);
}

TEST_F(RecordingCommandsTest, FragmentFileThatCannotBeCreated) {
    RecordsDir = (dir.path() / "missing").string() + "/";
    commands.sbFrameClick();
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_FALSE(model.sbFrame.enabled);
    EXPECT_FALSE(RecordingFlag.load());
    commands.WriteFrameTimerTimer();
    EXPECT_TRUE(model.sbFrame.enabled);
}

TEST_F(RecordingCommandsTest, ChannelButtonsLockedWhileRecording) {
    struct Row {
        uint8_t selected;
        int channels;
    };
    for (const Row row : {Row{3, 1}, Row{9, 8}}) {
        SelectedChannel.store(row.selected);
        SampleRate = 44100;
        model.sbRecord.down = true;
        commands.sbRecordClick(true);
        ASSERT_TRUE(RecordingFlag.load());
        for (int k = 0; k < 8; ++k) EXPECT_EQ(model.sbChannel[k].enabled, row.selected == k + 1);
        EXPECT_EQ(model.sbChannelAll.enabled, row.selected == kAllChannels);
        // What the intake appends while the file is open.
        std::vector<float> block(static_cast<std::size_t>(512) * row.channels, 0.5f);
        ASSERT_TRUE(WavStream.WriteWaiting(block.data(), block.size() * sizeof(float)));

        model.sbRecord.down = false;
        commands.sbRecordClick(true);
        EXPECT_FALSE(RecordingFlag.load());
        for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);
        EXPECT_TRUE(model.sbChannelAll.enabled);
    }
    // Two recordings, two files, even within one tenth of a second: the
    // second then gets "-2" after the time stamp instead of replacing the first.
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 2u);
    for (const fs::path& file : files) {
        EXPECT_EQ(file.extension(), ".wav");
        const std::string stem = file.stem().string();
        EXPECT_TRUE(stem.size() == 15u || (stem.size() == 17u && stem.substr(15) == "-2")) << stem;
    }
    EXPECT_TRUE(host.errors.empty());
}

// Without a driver, or with one that does not capture (a WAV file it cannot
// read): no file, not even an empty one.
TEST_F(RecordingCommandsTest, RecordingWithoutCaptureMakesNoFile) {
    for (const bool driverOpen : {false, true}) {
        model.sbRecord.down = true;
        commands.sbRecordClick(driverOpen, false);
        EXPECT_FALSE(RecordingFlag.load());
        for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);
        EXPECT_TRUE(fs::is_empty(dir.path())) << driverOpen;
        model.sbRecord.down = false;
        commands.sbRecordClick(driverOpen, false);
    }
}

TEST_F(RecordingCommandsTest, ReleaseWithoutDriverStillFinishesTheRecording) {
    model.sbRecord.down = true;
    commands.sbRecordClick(true);
    ASSERT_TRUE(RecordingFlag.load());
    model.sbRecord.down = false;
    commands.sbRecordClick(false);  // the driver went away meanwhile
    EXPECT_FALSE(RecordingFlag.load());
    for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);
    EXPECT_TRUE(model.sbChannelAll.enabled);
}

TEST_F(RecordingCommandsTest, RecordingFileThatCannotBeCreated) {
    RecordsDir = (dir.path() / "missing").string() + "/";
    SelectedChannel.store(2);
    model.sbRecord.down = true;
    commands.sbRecordClick(true);
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_FALSE(RecordingFlag.load());
    EXPECT_TRUE(model.sbRecord.down);
    for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);  // unchanged
    model.sbRecord.down = false;
    commands.sbRecordClick(true);
    EXPECT_EQ(host.errors.size(), 1u);  // nothing to close, nothing more to say
    for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);
}

// A file whose writes fail with "no space" after a budget of bytes.
class FullDisk : public WavFileSystem {
  public:
    explicit FullDisk(std::size_t budget) : budget_(budget) {}
    int Create(const std::string& name, std::unique_ptr<WavFileHandle>& out) override {
        out = std::make_unique<Handle>(name, budget_);
        return 0;
    }

  private:
    class Handle : public WavFileHandle {
      public:
        Handle(const std::string& name, std::size_t budget)
            : file_(std::fopen(name.c_str(), "w+b")), budget_(budget) {}
        ~Handle() override {
            if (file_ != nullptr) std::fclose(file_);
        }
        int Write(const void* data, std::size_t size, std::size_t& written) override {
            written = std::min(size, budget_);
            budget_ -= written;
            std::fwrite(data, 1, written, file_);
            return written < size ? ENOSPC : 0;
        }
        int WriteAt(uint64_t offset, const void* data, std::size_t size) override {
            std::fseek(file_, static_cast<long>(offset), SEEK_SET);
            std::fwrite(data, 1, size, file_);
            std::fseek(file_, 0, SEEK_END);
            return 0;
        }
        int Truncate(uint64_t) override { return 0; }
        int Close() override {
            const int result = std::fclose(file_);
            file_ = nullptr;
            return result == 0 ? 0 : EIO;
        }

      private:
        std::FILE* file_;
        std::size_t budget_;
    };
    std::size_t budget_;
};

// Once, and where the window wants it: a box only without the window's
// status (which takes it as a line, a recording may run unattended).
TEST_F(RecordingCommandsTest, DiskFullIsReportedOnceWhileRecording) {
    for (const bool toStatus : {false, true}) {
        SCOPED_TRACE(toStatus);
        host.errors.clear();
        std::vector<std::string> lines;
        if (toStatus)
            commands.SetErrorReport([&lines](const std::string& line) { lines.push_back(line); });
        std::vector<std::string>& told = toStatus ? lines : host.errors;
        FullDisk disk(44 + 4096);
        WavSetFileSystem(&disk);
        model.sbRecord.down = true;
        commands.sbRecordClick(true);
        ASSERT_TRUE(RecordingFlag.load());
        std::vector<float> block(512 * 8, 0.25f);
        for (int i = 0; i < 8; ++i)
            WavStream.WriteWaiting(block.data(), block.size() * sizeof(float));
        // The writer thread meets the full disk; the next drains report it once.
        for (int i = 0; i < 200 && told.empty(); ++i) {
            commands.PollErrors();
            if (told.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(told.size(), 1u);
        commands.PollErrors();
        model.sbRecord.down = false;
        commands.sbRecordClick(true);
        // The close repeats nothing (the status may add its summary of the recording).
        EXPECT_EQ(std::count(told.begin(), told.end(), told[0]), 1);
        EXPECT_TRUE(!toStatus || host.errors.empty());
        for (const auto& button : model.sbChannel) EXPECT_TRUE(button.enabled);
        WavSetFileSystem(nullptr);
    }
}

// A recording that goes on in a later part (a break in the source) speaks of
// that part: its losses and its cuts name the file being written.
TEST_F(RecordingCommandsTest, MessagesNameThePartBeingWritten) {
    SelectedChannel.store(1);
    model.sbRecord.down = true;
    commands.sbRecordClick(true);
    ASSERT_TRUE(RecordingFlag.load());
    std::vector<float> block(512, 0.5f);
    WavStream.WriteWaiting(block.data(), block.size() * sizeof(float));
    WavStream.MarkCut();
    WavStream.WriteWaiting(block.data(), block.size() * sizeof(float));
    const auto toldWith = [&](const std::string& what) {
        return std::find_if(host.events.begin(), host.events.end(), [&](const std::string& e) {
            return e.find(what) != std::string::npos;
        });
    };
    for (int i = 0; i < 400 && toldWith("источник прерывался") == host.events.end(); ++i) {
        commands.PollErrors();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto cut = toldWith("источник прерывался");
    ASSERT_NE(cut, host.events.end());
    EXPECT_NE(cut->find("_2.wav\u00BB"), std::string::npos) << *cut;
    SkippedFrames.fetch_add(1536);
    commands.PollErrors();
    const auto lost = toldWith("потеряно кадров: 1536");
    ASSERT_NE(lost, host.events.end());
    EXPECT_NE(lost->find("файл \u00AB"), std::string::npos) << *lost;
    EXPECT_NE(lost->find("_2.wav\u00BB: потеряно"), std::string::npos) << *lost;
    model.sbRecord.down = false;
    commands.sbRecordClick(true);
    const auto ended = toldWith("закончена: файлов 2");
    ASSERT_NE(ended, host.events.end());
    EXPECT_NE(ended->find("последний файл"), std::string::npos) << *ended;
}

TEST_F(RecordingCommandsTest, ContinuationPast4GiBAndDroppedBlocksAreReported) {
    // Continuation: a small limit stands for 4 GiB.
    WavSetMaxDataBytes(8192);
    SelectedChannel.store(1);
    model.sbRecord.down = true;
    commands.sbRecordClick(true);
    std::vector<float> block(1024, 0.5f);
    for (int i = 0; i < 5; ++i) WavStream.WriteWaiting(block.data(), block.size() * sizeof(float));
    model.sbRecord.down = false;
    commands.sbRecordClick(true);
    // Never a box: a long recording may end with nobody there. The summary
    // counts every part.
    const auto told = [&](const char* what) {
        return std::count_if(host.events.begin(), host.events.end(), [&](const std::string& e) {
            return e.find(what) != std::string::npos;
        });
    };
    EXPECT_EQ(told("всего файлов 3"), 1);
    EXPECT_EQ(told("закончена: файлов 3"), 1);
    EXPECT_TRUE(host.informations.empty());
    EXPECT_TRUE(host.errors.empty());
    WavSetMaxDataBytes(0);

    // Appends refused by a full ring leave a gap: said at the stop.
    WavSetRingBytes(4096);
    model.sbRecord.down = true;
    commands.sbRecordClick(true);
    int refused = 0;
    for (int i = 0; i < 64; ++i) {
        if (!WavStream.Write(block.data(), block.size() * sizeof(float))) ++refused;
    }
    ASSERT_GT(refused, 0);
    model.sbRecord.down = false;
    commands.sbRecordClick(true);
    EXPECT_EQ(told("пропущено"), 1);
    EXPECT_TRUE(host.errors.empty());
}

}  // namespace
}  // namespace echolad
