// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/wav_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "capture/store.h"

namespace echolad {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t Le32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24);
}

std::vector<float> RandomSamples(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (float& x : v) x = dist(rng);
    return v;
}

// Reads a WAV through libsndfile; checks it is 32-bit float WAV of the given
// shape and returns its samples.
std::vector<float> ReadWithSndfile(const fs::path& path, int channels, int rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return {};
    EXPECT_EQ(info.channels, channels);
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    std::vector<float> samples(static_cast<std::size_t>(info.frames) * info.channels);
    EXPECT_EQ(sf_readf_float(f, samples.data(), info.frames), info.frames);
    sf_close(f);
    return samples;
}

std::string Soxi(const std::string& option, const fs::path& path) {
    const std::string command = "soxi " + option + " '" + path.string() + "' 2>/dev/null";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return {};
    char line[256] = {};
    std::string out = std::fgets(line, sizeof line, p) ? line : "";
    ::pclose(p);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

class WavFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(ECHOLAD_BINARY_DIR) / "wav-file-test" / info->name();
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        WavClose();
        WavSetFileSystem(nullptr);
        WavSetMaxDataBytes(0);
        WavSetRingBytes(0);
        WavSetAppendHook(nullptr);
    }
    // Appends like the intake: whole blocks, retrying until the writer
    // thread has made room (a test is not real-time).
    static void AppendAll(const std::vector<float>& samples, std::size_t blockValues) {
        for (std::size_t at = 0; at < samples.size(); at += blockValues) {
            const std::size_t n = std::min(blockValues, samples.size() - at);
            while (!WavStream.Write(samples.data() + at, n * sizeof(float)))
                std::this_thread::yield();
        }
    }
    fs::path dir_;
};

TEST_F(WavFileTest, HeaderOfAnEmptyFile) {
    struct Row {
        int16_t channels;
        int32_t rate;
        uint32_t byteRate;
        uint16_t blockAlign;
    };
    for (const Row& row : {Row{1, 48000, 192000, 4}, Row{8, 96000, 3072000, 32}}) {
        SCOPED_TRACE(row.channels);
        const fs::path path = dir_ / "empty.wav";
        WavCreate(path.string(), row.rate, row.channels);
        EXPECT_TRUE(RecordingFlag.load());
        EXPECT_TRUE(WavStream.IsOpen());
        const WavCloseResult result = WavClose();
        EXPECT_FALSE(RecordingFlag.load());
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.fileCount, 1);

        const std::vector<unsigned char> b = ReadBytes(path);
        ASSERT_EQ(b.size(), 44u);
        unsigned char expected[44] = {'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E',
                                      'f', 'm', 't', ' ', 16, 0, 0, 0, 3,   0,   0,   0};
        expected[22] = static_cast<unsigned char>(row.channels);
        std::memcpy(expected + 24, &row.rate, 4);  // little-endian host
        std::memcpy(expected + 28, &row.byteRate, 4);
        std::memcpy(expected + 32, &row.blockAlign, 2);
        expected[34] = 32;
        std::memcpy(expected + 36, "data", 4);
        EXPECT_EQ(std::memcmp(b.data(), expected, 44), 0);
    }
}

TEST_F(WavFileTest, ReplacesAnExistingFile) {
    const fs::path path = dir_ / "old.wav";
    std::ofstream(path) << std::string(100000, 'x');
    WavCreate(path.string(), 48000, 1);
    WavClose();
    EXPECT_EQ(fs::file_size(path), 44u);
}

TEST_F(WavFileTest, CreateFailureLeavesNothingOpen) {
    try {
        WavCreate((dir_ / "no-such-dir" / "x.wav").string(), 48000, 1);
        FAIL() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find("x.wav"), std::string::npos);
    }
    EXPECT_FALSE(RecordingFlag.load());
    EXPECT_FALSE(WavStream.IsOpen());
    const float sample = 1.0f;
    EXPECT_FALSE(WavStream.Write(&sample, sizeof sample));
    EXPECT_EQ(WavClose().fileCount, 0);

    // A FIFO at the name: neither opened (which would wait for a reader) nor
    // replaced.
    const fs::path fifo = dir_ / "fifo.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const WavExisting existing : {WavExisting::Replace, WavExisting::Keep}) {
        try {
            WavCreate(fifo.string(), 48000, 8, existing);
            if (existing == WavExisting::Replace) ADD_FAILURE() << "no error";
            WavClose();
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), EEXIST);
        }
        EXPECT_FALSE(RecordingFlag.load());
        EXPECT_EQ(fs::symlink_status(fifo).type(), fs::file_type::fifo);
    }
}

// A link planted at the name of a file that is replaced (the fragment): the
// link goes, the file it pointed to stays as it was.
TEST_F(WavFileTest, APlantedLinkIsReplacedNotFollowed) {
    const fs::path victim = dir_ / "victim.bin";
    std::ofstream(victim) << "precious";
    const fs::path path = dir_ / "fragment.wav";
    fs::create_symlink(victim, path);
    WavCreate(path.string(), 48000, 1);
    const float sample = 0.25f;
    ASSERT_TRUE(WavStream.WriteWaiting(&sample, sizeof sample));
    EXPECT_EQ(WavClose().error, "");
    EXPECT_EQ(fs::file_size(victim), 8u);
    EXPECT_EQ(fs::symlink_status(path).type(), fs::file_type::regular);
    EXPECT_EQ(ReadWithSndfile(path, 1, 48000), std::vector<float>{0.25f});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::others_write, fs::perms::none);
    // Nothing is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 2);
}

// One- and eight-channel recordings read back bit-exact by libsndfile, and
// soxi agrees on the shape.
TEST_F(WavFileTest, RealReadersSeeEverySample) {
    for (const int16_t channels : {int16_t{1}, int16_t{8}}) {
        SCOPED_TRACE(channels);
        const fs::path path = dir_ / ("Запись " + std::to_string(channels) + ".wav");
        const std::size_t frames = 48000 + 123;
        const std::vector<float> samples = RandomSamples(frames * channels, channels);
        WavCreate(path.string(), 48000, channels);
        AppendAll(samples, 512 * static_cast<std::size_t>(channels));
        const WavCloseResult result = WavClose();
        EXPECT_EQ(result.error, "");
        EXPECT_EQ(result.dataBytes, samples.size() * 4);
        EXPECT_EQ(fs::file_size(path), 44 + samples.size() * 4);

        const std::vector<float> back = ReadWithSndfile(path, channels, 48000);
        ASSERT_EQ(back.size(), samples.size());
        EXPECT_EQ(std::memcmp(back.data(), samples.data(), samples.size() * 4), 0);

        EXPECT_EQ(Soxi("-c", path), std::to_string(channels));
        EXPECT_EQ(Soxi("-r", path), "48000");
        EXPECT_EQ(Soxi("-s", path), std::to_string(frames));
        EXPECT_EQ(Soxi("-b", path), "32");
    }
}

// A break in the source marked before an append: the samples before it stay
// in the first file, those from it on go to "NAME_2.wav", every one once;
// a mark at the very start of a recording cuts nothing off.
TEST_F(WavFileTest, ACutMarkedByTheAppenderStartsTheNextFile) {
    const fs::path path = dir_ / "Разрыв.wav";
    const std::vector<float> before = RandomSamples(8 * 3000, 11);
    const std::vector<float> after = RandomSamples(8 * 5000, 12);
    WavCreate(path.string(), 48000, 8);
    WavStream.MarkCut();
    AppendAll(before, 8 * 512);
    WavStream.MarkCut();
    AppendAll(after, 8 * 512);
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.fileCount, 2);
    EXPECT_EQ(WavCutsDone(), 1u);
    EXPECT_EQ(ReadWithSndfile(path, 8, 48000), before);
    EXPECT_EQ(ReadWithSndfile(dir_ / "Разрыв_2.wav", 8, 48000), after);
}

// The fragment dump writes more than the ring holds from the GUI thread.
TEST_F(WavFileTest, WriteWaitingPassesMoreThanTheRing) {
    WavSetRingBytes(8192);
    const fs::path path = dir_ / "Фрагмент.wav";
    const std::vector<float> samples = RandomSamples(8 * 20000, 5);
    WavCreate(path.string(), 44100, 8);
    ASSERT_TRUE(WavStream.WriteWaiting(samples.data(), samples.size() * 4));
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.droppedAppends, 0u);
    EXPECT_EQ(ReadWithSndfile(path, 8, 44100), samples);
}

TEST(WavPartName, ContinuesTheName) {
    EXPECT_EQ(WavPartName("/a/ЗАПИСИ/202403051407093.wav", 2), "/a/ЗАПИСИ/202403051407093_2.wav");
    EXPECT_EQ(WavPartName("x.WAV", 3), "x_3.WAV");
    EXPECT_EQ(WavPartName("noext", 2), "noext_2");
}

// Past the size limit the recording continues in "_2", "_3", ... files; each
// is a complete WAV and together they hold every sample once, in order.
TEST_F(WavFileTest, ContinuesPastTheSizeLimitWithoutLosingASample) {
    WavSetMaxDataBytes(1000);  // 31 eight-channel frames per file
    const fs::path path = dir_ / "long.wav";
    const std::size_t frames = 100;
    const std::vector<float> samples = RandomSamples(frames * 8, 7);
    WavCreate(path.string(), 96000, 8);
    AppendAll(samples, 7 * 8);  // blocks of 7 frames straddle every seam
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.fileCount, 4);
    EXPECT_EQ(result.dataBytes, samples.size() * 4);

    std::vector<float> joined;
    const std::size_t expectedFrames[] = {31, 31, 31, 7};
    for (int part = 1; part <= 4; ++part) {
        const fs::path file = part == 1 ? path : fs::path(WavPartName(path.string(), part));
        SCOPED_TRACE(file.string());
        ASSERT_TRUE(fs::exists(file));
        const std::vector<unsigned char> b = ReadBytes(file);
        EXPECT_EQ(Le32(b, 4), b.size() - 8);
        EXPECT_EQ(Le32(b, 40), expectedFrames[part - 1] * 32);
        const std::vector<float> back = ReadWithSndfile(file, 8, 96000);
        joined.insert(joined.end(), back.begin(), back.end());
    }
    EXPECT_FALSE(fs::exists(WavPartName(path.string(), 5)));
    EXPECT_EQ(joined, samples);
}

// A file handle over a real file descriptor: the test file layers below
// change only Write (and what they note of WriteAt).
struct FdFile : WavFileHandle {
    explicit FdFile(int fd) : fd_(fd) {}
    ~FdFile() override {
        if (fd_ >= 0) ::close(fd_);
    }
    int WriteAt(uint64_t offset, const void* data, std::size_t size) override {
        return ::pwrite(fd_, data, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size)
                   ? 0
                   : EIO;
    }
    int Truncate(uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }
    int Close() override {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }
    int fd_;
};

// A file layer over real files that lets a fixed number of bytes through and
// then fails like a full disk; it can also hold the writer back.
class LimitedFileSystem final : public WavFileSystem {
  public:
    explicit LimitedFileSystem(uint64_t budget) : budget_(budget) {}
    std::atomic<bool> gateOpen{true};
    std::vector<std::size_t> writeSizes;  // every Write; the writer thread's until the close

    int Create(const std::string& name, std::unique_ptr<WavFileHandle>& out) override {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return errno;
        out = std::make_unique<File>(fd, *this);
        return 0;
    }

  private:
    struct File final : FdFile {
        File(int fd, LimitedFileSystem& owner) : FdFile(fd), owner_(owner) {}
        int Write(const void* data, std::size_t size, std::size_t& written) override {
            while (!owner_.gateOpen.load()) std::this_thread::yield();
            owner_.writeSizes.push_back(size);
            const uint64_t left = owner_.budget_ - owner_.used_;
            written = size < left ? size : static_cast<std::size_t>(left);
            if (::write(fd_, data, written) != static_cast<ssize_t>(written)) return EIO;
            owner_.used_ += written;
            return written < size ? ENOSPC : 0;
        }
        LimitedFileSystem& owner_;
    };
    uint64_t budget_;
    uint64_t used_ = 0;  // writer thread only
};

// A write that fails part-way through a frame: the error is reported, later
// appends are refused, and the file ends on the last whole frame, with a header
// that says so and every sample before it intact.
TEST_F(WavFileTest, ShortWriteIsReportedAndTheFileStaysConsistent) {
    const uint64_t budget = 44 + 10 * 32 + 13;  // ten frames and a piece
    LimitedFileSystem limited(budget);
    WavSetFileSystem(&limited);
    const fs::path path = dir_ / "full.wav";
    const std::vector<float> samples = RandomSamples(8 * 64, 11);
    WavCreate(path.string(), 48000, 8);
    for (std::size_t at = 0; at < samples.size(); at += 8 * 4)
        WavStream.Write(samples.data() + at, 8 * 4 * 4);

    std::string polled;
    for (int i = 0; i < 2000 && polled.empty(); ++i) {
        polled = WavPollError();
        if (polled.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_NE(polled.find("full.wav"), std::string::npos) << polled;
    EXPECT_EQ(WavPollError(), "");  // reported once
    EXPECT_FALSE(WavStream.Write(samples.data(), 32));

    const WavCloseResult result = WavClose();
    EXPECT_NE(result.error.find(std::generic_category().message(ENOSPC)), std::string::npos)
        << result.error;
    EXPECT_EQ(result.dataBytes, 10u * 32);
    const std::vector<unsigned char> b = ReadBytes(path);
    ASSERT_EQ(b.size(), 44u + 10 * 32);
    EXPECT_EQ(Le32(b, 4), b.size() - 8);
    EXPECT_EQ(Le32(b, 40), 10u * 32);
    const std::vector<float> back = ReadWithSndfile(path, 8, 48000);
    EXPECT_EQ(back, std::vector<float>(samples.begin(), samples.begin() + 80));
}

// A ring that the writer cannot empty in time drops whole appends, counts
// them and says so at the close; what was accepted is all in the file.
TEST_F(WavFileTest, FullRingIsCountedAndReported) {
    LimitedFileSystem slow(~uint64_t{0});
    WavSetFileSystem(&slow);
    WavSetRingBytes(4096);
    const fs::path path = dir_ / "slow.wav";
    const std::vector<float> block = RandomSamples(8 * 16, 3);  // 512 bytes
    WavCreate(path.string(), 48000, 8);
    slow.gateOpen.store(false);
    std::vector<float> accepted;
    int refused = 0;
    for (int i = 0; i < 20; ++i) {
        if (WavStream.Write(block.data(), block.size() * 4))
            accepted.insert(accepted.end(), block.begin(), block.end());
        else
            ++refused;
    }
    slow.gateOpen.store(true);
    EXPECT_GT(refused, 0);
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.droppedAppends, static_cast<uint64_t>(refused));
    EXPECT_EQ(result.droppedBytes, static_cast<uint64_t>(refused) * 512);
    EXPECT_NE(result.error, "");
    EXPECT_EQ(ReadWithSndfile(path, 8, 48000), accepted);
}

// The close races an appender on another thread, as the GUI thread's close
// races the intake on the driver thread. Whatever Write accepted is in the
// file, in order, and nothing after the close.
TEST_F(WavFileTest, CloseRacesTheAppender) {
    WavSetRingBytes(1 << 16);
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const fs::path path = dir_ / "race.wav";
        WavCreate(path.string(), 48000, 1);
        std::atomic<bool> started{false};
        std::vector<float> accepted;
        std::thread intake([&] {
            std::vector<float> block(64);
            float next = 0.0f;
            bool wasRecording = true;
            for (int i = 0; i < 100000 && wasRecording; ++i) {
                for (float& x : block) x = next++;
                if (!RecordingFlag.load(std::memory_order_relaxed)) wasRecording = false;
                if (WavStream.Write(block.data(), block.size() * 4))
                    accepted.insert(accepted.end(), block.begin(), block.end());
                started.store(true);
            }
        });
        while (!started.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        const WavCloseResult result = WavClose();
        const float late = 1.0f;
        EXPECT_FALSE(WavStream.Write(&late, 4));
        intake.join();
        EXPECT_EQ(result.dataBytes, accepted.size() * 4);
        EXPECT_EQ(ReadWithSndfile(path, 1, 48000), accepted);
    }
}

// An append that is under way when the close starts: the close waits for it,
// so the block it copies reaches the file instead of vanishing.
TEST_F(WavFileTest, CloseWaitsForTheAppendUnderWay) {
    const fs::path path = dir_ / "inflight.wav";
    WavCreate(path.string(), 48000, 1);
    static std::atomic<bool> inside;
    inside = false;
    WavSetAppendHook([] {
        inside = true;
        // Hold the append until the close has cleared the flag, then a little
        // longer, as a preempted driver thread would.
        for (int i = 0; i < 2000 && RecordingFlag.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    const std::vector<float> block = RandomSamples(256, 9);
    bool accepted = false;
    std::thread intake([&] { accepted = WavStream.Write(block.data(), block.size() * 4); });
    while (!inside.load()) std::this_thread::yield();
    const WavCloseResult result = WavClose();
    intake.join();
    ASSERT_TRUE(accepted);
    EXPECT_EQ(result.dataBytes, block.size() * 4);
    EXPECT_EQ(ReadWithSndfile(path, 1, 48000), block);
}

// A recording never shares or replaces a file: an existing name (another
// instance's recording of the same tenth of a second) moves the new one on
// to "NAME-2.wav", and its continuation files follow that name. The fragment
// file is still replaced.
TEST_F(WavFileTest, ARecordingKeepsExistingFiles) {
    const fs::path path = dir_ / "202403051407093.wav";
    std::ofstream(path) << "another recording";
    std::ofstream(dir_ / "202403051407093-2.wav") << "and another";
    WavSetMaxDataBytes(64 * 32);
    const std::string created = WavCreate(path.string(), 48000, 8, WavExisting::Keep);
    EXPECT_EQ(created, (dir_ / "202403051407093-3.wav").string());
    const std::vector<float> samples = RandomSamples(8 * 100, 5);
    AppendAll(samples, 8 * 10);
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.fileCount, 2);
    EXPECT_EQ(ReadBytes(path).size(), 17u);
    std::vector<float> joined = ReadWithSndfile(created, 8, 48000);
    const std::vector<float> second = ReadWithSndfile(dir_ / "202403051407093-3_2.wav", 8, 48000);
    joined.insert(joined.end(), second.begin(), second.end());
    EXPECT_EQ(joined, samples);

    WavSetMaxDataBytes(0);
    EXPECT_EQ(WavCreate(path.string(), 48000, 1), path.string());  // Replace
    WavClose();
    EXPECT_EQ(ReadBytes(path).size(), 44u);
}

// Two processes that start recording under one name at the same moment get
// a file each, each with only its own signal.
TEST_F(WavFileTest, TwoProcessesRecordingUnderOneNameGetTwoFiles) {
    const fs::path path = dir_ / "same.wav";
    constexpr int kFrames = 48000;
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
            WavCreate(path.string(), 48000, 1, WavExisting::Keep);
            const std::vector<float> block(480, static_cast<float>(k + 1));
            for (int f = 0; f < kFrames; f += 480)
                while (!WavStream.Write(block.data(), block.size() * 4)) std::this_thread::yield();
            ::_exit(WavClose().error.empty() ? 0 : 1);
        }
    }
    ::close(go[0]);
    ::close(go[1]);
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    float seen = 0.0f;
    for (const fs::path& file : {path, dir_ / "same-2.wav"}) {
        SCOPED_TRACE(file.string());
        const std::vector<float> samples = ReadWithSndfile(file, 1, 48000);
        ASSERT_EQ(samples.size(), static_cast<std::size_t>(kFrames));
        EXPECT_NE(samples[0], seen);
        EXPECT_TRUE(samples[0] == 1.0f || samples[0] == 2.0f) << samples[0];
        EXPECT_EQ(std::count(samples.begin(), samples.end(), samples[0]), kFrames);
        seen = samples[0];
    }
    EXPECT_FALSE(fs::exists(dir_ / "same-3.wav"));
}

// The ring holds five seconds of the recording's data, a power of two.
TEST(WavRing, IsSizedByTheDataRate) {
    struct Row {
        int32_t rate;
        int16_t channels;
        std::size_t bytes;
    };
    for (const Row& row :
         {Row{48000, 8, 8u << 20}, Row{44100, 8, 8u << 20}, Row{192000, 8, 32u << 20},
          Row{96000, 1, 2u << 20}, Row{8000, 1, 1u << 20}, Row{0, 8, 1u << 20}}) {
        SCOPED_TRACE(row.rate);
        EXPECT_EQ(WavRingBytesFor(row.rate, row.channels), row.bytes);
        EXPECT_GE(row.bytes, kWavRingSeconds * std::max(row.rate, 1) * row.channels * 4);
    }
}

// Blocks paced like a sound card's reach the file in a few large writes of
// whole ring chunks, not one system call per block: every write but those
// that flush before the sizes are brought up to date is a full chunk.
TEST_F(WavFileTest, WritesTheFileInLargeChunks) {
    LimitedFileSystem counting(uint64_t{1} << 40);
    WavSetFileSystem(&counting);
    const fs::path path = dir_ / "chunks.wav";
    const std::vector<float> samples = RandomSamples(8 * 512 * 160, 21);  // 160 blocks, 2.5 MiB
    const auto start = std::chrono::steady_clock::now();
    WavCreate(path.string(), 48000, 8);
    for (std::size_t at = 0; at < samples.size(); at += 8 * 512) {
        ASSERT_TRUE(WavStream.Write(samples.data() + at, 8 * 512 * 4));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const WavCloseResult result = WavClose();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(ReadWithSndfile(path, 8, 48000), samples);
    ASSERT_GE(counting.writeSizes.size(), 2u);
    EXPECT_EQ(counting.writeSizes[0], kWavHeaderBytes);
    const std::size_t chunks = samples.size() * 4 / kWavWriteChunkBytes;  // 10
    // At most one short write per size update (every kWavSizesInterval) and
    // one at the close.
    const auto updates = static_cast<std::size_t>(elapsed / kWavSizesInterval) + 1;
    std::size_t full = 0;
    for (std::size_t k = 1; k < counting.writeSizes.size(); ++k)
        full += counting.writeSizes[k] == kWavWriteChunkBytes;
    EXPECT_GE(full, chunks > updates ? chunks - updates : 0);
    EXPECT_LE(counting.writeSizes.size() - 1, chunks + updates);
    std::printf("%zu blocks of 16 KiB written in %zu writes over %.2f s\n", samples.size() / 4096,
                counting.writeSizes.size() - 1, std::chrono::duration<double>(elapsed).count());
}

// A delivery faster than real time waits for room instead of dropping: far
// more than the ring holds passes through, every sample in order.
TEST_F(WavFileTest, WriteWhenRoomWaitsForTheWriter) {
    WavSetRingBytes(1 << 16);
    const fs::path path = dir_ / "freewheel.wav";
    const std::vector<float> samples = RandomSamples(8 * 512 * 200, 31);  // 50 rings
    WavCreate(path.string(), 48000, 8);
    for (std::size_t at = 0; at < samples.size(); at += 8 * 512)
        ASSERT_TRUE(WavStream.WriteWhenRoom(samples.data() + at, 8 * 512 * 4));
    const WavCloseResult result = WavClose();
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.droppedAppends, 0u);
    EXPECT_EQ(ReadWithSndfile(path, 8, 48000), samples);
    // Closed: refused at once.
    EXPECT_FALSE(WavStream.WriteWhenRoom(samples.data(), 32));
}

// Files that note every data size their header is given (offset 40).
class SizeWatchFileSystem final : public WavFileSystem {
  public:
    std::vector<uint32_t> dataSizes;  // the writer thread's until the close

    int Create(const std::string& name, std::unique_ptr<WavFileHandle>& out) override {
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) return errno;
        out = std::make_unique<File>(fd, *this);
        return 0;
    }

  private:
    struct File final : FdFile {
        File(int fd, SizeWatchFileSystem& owner) : FdFile(fd), owner_(owner) {}
        int Write(const void* data, std::size_t size, std::size_t& written) override {
            const ssize_t n = ::write(fd_, data, size);
            written = n > 0 ? static_cast<std::size_t>(n) : 0;
            return written == size ? 0 : EIO;
        }
        int WriteAt(uint64_t offset, const void* data, std::size_t size) override {
            if (offset == 40 && size == 4) {
                uint32_t value = 0;
                std::memcpy(&value, data, 4);
                owner_.dataSizes.push_back(value);
            }
            return FdFile::WriteAt(offset, data, size);
        }
        SizeWatchFileSystem& owner_;
    };
};

// A delivery faster than real time (freewheel): the header counts the audio
// written up to half a second of audio and a chunk ago, however little wall
// time the seconds of audio took.
TEST_F(WavFileTest, SizesFollowTheAudioOfADeliveryFasterThanRealTime) {
    SizeWatchFileSystem watch;
    WavSetFileSystem(&watch);
    const fs::path path = dir_ / "fast.wav";
    constexpr int kRate = 48000;
    const std::vector<float> block = RandomSamples(8 * 512, 41);
    const std::size_t blocks = 10 * kRate / 512;  // 10 s of audio
    WavCreate(path.string(), kRate, 8);
    for (std::size_t k = 0; k < blocks; ++k)
        ASSERT_TRUE(WavStream.WriteWhenRoom(block.data(), block.size() * 4));
    const WavCloseResult result = WavClose();
    WavSetFileSystem(nullptr);
    EXPECT_EQ(result.error, "");
    ASSERT_FALSE(watch.dataSizes.empty());
    EXPECT_EQ(watch.dataSizes.back(), blocks * block.size() * 4);
    const uint64_t allowed = uint64_t{kRate} / 2 * 32 + kWavWriteChunkBytes;
    uint32_t previous = 0;
    for (const uint32_t size : watch.dataSizes) {
        EXPECT_LE(size - previous, allowed) << "the header lagged " << size - previous << " bytes";
        previous = size;
    }
}

// A recording process killed with SIGKILL (no close, no handler): every file
// it leaves reads in libsndfile and sox, with the signal exact and at most a
// second short of what the process had handed to the writer. Once within the
// first file, once after the recording moved on to its continuation file.
TEST_F(WavFileTest, KilledRecordingLeavesReadableFiles) {
    constexpr int kRate = 48000;
    constexpr int kChannels = 8;
    constexpr uint64_t kFrameBytes = kChannels * 4;
    struct Row {
        const char* name;
        uint64_t maxDataBytes;  // 0: the real limit
        uint64_t killAt;        // frames handed over
    };
    // The second row kills in the middle of the second file, 1.5 s after it began.
    for (const Row& row :
         {Row{"one", 0, kRate * 5 / 2}, Row{"parts", 2 * kRate * kFrameBytes, kRate * 7 / 2}}) {
        SCOPED_TRACE(row.name);
        const fs::path path = dir_ / (std::string(row.name) + ".wav");
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::close(out[1]);
            const std::string rate = std::to_string(kRate), channels = std::to_string(kChannels),
                              max = std::to_string(row.maxDataBytes);
            ::execl(ECHOLAD_WAV_KILL_CHILD, ECHOLAD_WAV_KILL_CHILD, path.c_str(), rate.c_str(),
                    channels.c_str(), max.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Read the child's count of frames handed over up to the kill.
        FILE* progress = ::fdopen(out[0], "r");
        uint64_t handed = 0;
        char line[64];
        while (handed < row.killAt && std::fgets(line, sizeof line, progress))
            handed = std::strtoull(line, nullptr, 10);
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        std::fclose(progress);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ASSERT_GE(handed, row.killAt);

        // The files in order: the first, then its continuations.
        std::vector<fs::path> files{path};
        for (int part = 2; fs::exists(WavPartName(path.string(), part)); ++part)
            files.emplace_back(WavPartName(path.string(), part));
        ASSERT_EQ(files.size(), row.maxDataBytes > 0 ? 2u : 1u);
        uint64_t frames = 0;
        for (std::size_t k = 0; k < files.size(); ++k) {
            SCOPED_TRACE(files[k].string());
            const std::vector<float> samples = ReadWithSndfile(files[k], kChannels, kRate);
            const uint64_t fileFrames = samples.size() / kChannels;
            if (k + 1 < files.size()) {
                EXPECT_EQ(fileFrames * kFrameBytes, row.maxDataBytes);
            }
            EXPECT_EQ(Soxi("-s", files[k]), std::to_string(fileFrames));
            EXPECT_EQ(std::system(("sox -q '" + files[k].string() + "' -n 2>/dev/null").c_str()),
                      0);
            for (uint64_t i = 0; i < samples.size(); ++i)
                if (samples[i] != static_cast<float>(frames * kChannels + i)) {
                    ADD_FAILURE() << "sample " << i << " is " << samples[i];
                    break;
                }
            frames += fileFrames;
        }
        EXPECT_LE(frames, handed);
        EXPECT_GE(frames + kRate, handed) << "more than a second lost";
        std::printf("%s: %llu frames handed over, %llu readable after SIGKILL (%.3f s lost)\n",
                    row.name, static_cast<unsigned long long>(handed),
                    static_cast<unsigned long long>(frames),
                    static_cast<double>(handed - frames) / kRate);
    }
}

}  // namespace
}  // namespace echolad
