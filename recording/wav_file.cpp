// SPDX-License-Identifier: GPL-3.0-or-later
#include "recording/wav_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/replace_file.h"
#include "shared_state/channel_count.h"

namespace echolad {

WavOutputStream WavStream;
std::atomic<bool> RecordingFlag{false};

namespace {

// ---- POSIX file layer ------------------------------------------------------

class PosixFile final : public WavFileHandle {
  public:
    explicit PosixFile(int fd) : fd_(fd) {}
    // A file written beside its name, renamed over it by Close.
    explicit PosixFile(std::unique_ptr<ReplacingFile> replacing)
        : fd_(replacing->fd()), replacing_(std::move(replacing)) {}
    ~PosixFile() override {
        // Not closed: a replacing file removes its new file itself.
        if (fd_ >= 0 && !replacing_) ::close(fd_);
    }

    int Write(const void* data, std::size_t size, std::size_t& written) override {
        written = 0;
        const auto* bytes = static_cast<const unsigned char*>(data);
        while (written < size) {
            const ssize_t n = ::write(fd_, bytes + written, size - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return ENOSPC;
            written += static_cast<std::size_t>(n);
        }
        return 0;
    }

    int WriteAt(uint64_t offset, const void* data, std::size_t size) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0) {
                if (errno == EINTR) continue;
                return errno;
            }
            if (n == 0) return ENOSPC;
            done += static_cast<std::size_t>(n);
        }
        return 0;
    }

    int Truncate(uint64_t size) override {
        return ::ftruncate(fd_, static_cast<off_t>(size)) == 0 ? 0 : errno;
    }

    int Descriptor() const override { return fd_; }

    int Close() override {
        const int fd = fd_;
        fd_ = -1;
        if (replacing_) return replacing_->Commit();  // closes, then the rename
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int fd_;
    std::unique_ptr<ReplacingFile> replacing_;
};

class PosixFileSystem final : public WavFileSystem {
  public:
    int Create(const std::string& fileName, std::unique_ptr<WavFileHandle>& out) override {
        // A new file beside the name, renamed over it at the close: a link
        // planted at the name is replaced, never followed.
        auto replacing = std::make_unique<ReplacingFile>(fileName);
        if (replacing->fd() < 0) return replacing->Error();
        out = std::make_unique<PosixFile>(std::move(replacing));
        return 0;
    }
    int CreateNew(const std::string& fileName, std::unique_ptr<WavFileHandle>& out) override {
        // O_EXCL: a file of that name, even one another process has just
        // created, is never shared or replaced.
        return Open(fileName, O_EXCL, out);
    }

  private:
    static int Open(const std::string& fileName, int mode, std::unique_ptr<WavFileHandle>& out) {
        const int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        out = std::make_unique<PosixFile>(fd);
        return 0;
    }
};

PosixFileSystem gPosixFileSystem;

// ---- header ----------------------------------------------------------------

void PutLe32(unsigned char* at, uint32_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

void PutLe16(unsigned char* at, uint16_t value) {
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void BuildHeader(unsigned char (&header)[kWavHeaderBytes], int32_t rate, int16_t channels) {
    std::memcpy(header + 0, "RIFF", 4);
    PutLe32(header + 4, 0);
    std::memcpy(header + 8, "WAVE", 4);
    std::memcpy(header + 12, "fmt ", 4);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 3);  // IEEE float
    PutLe16(header + 22, static_cast<uint16_t>(channels));
    PutLe32(header + 24, static_cast<uint32_t>(rate));
    // channels x rate x 32 / 8, as 32-bit arithmetic gives it.
    const auto byteRate = static_cast<int32_t>(
        static_cast<uint32_t>(static_cast<int64_t>(channels) * rate * 32) / 8u);
    PutLe32(header + 28, static_cast<uint32_t>(byteRate));
    PutLe16(header + 32, static_cast<uint16_t>(channels * 32 / 8));
    PutLe16(header + 34, 32);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, 0);
}

// "a/b.wav" -> "a/b-2.wav" (n = 2); a name without the ".wav" ending gets
// "-2" appended.
std::string ClashName(const std::string& name, int n) {
    std::size_t stem = name.size();
    if (stem >= 4) {
        bool isWav = name[stem - 4] == '.';
        for (std::size_t k = 1; k < 4; ++k)
            isWav = isWav &&
                    std::tolower(static_cast<unsigned char>(name[stem - 4 + k])) == "wav"[k - 1];
        if (isWav) stem -= 4;
    }
    return name.substr(0, stem) + "-" + std::to_string(n) + name.substr(stem);
}

// How often the writer thread looks into the ring when it has nothing to
// write: 20 wake-ups a second. A quarter of the smallest ring (1 MiB) takes
// 0.8 s to fill at 192 kHz x 8 channels.
constexpr std::chrono::milliseconds kPollInterval{50};

// Names tried after a clash before the create gives up.
constexpr int kMaxClashNames = 999;

std::string ErrorText(const char* what, const std::string& fileName, int error) {
    return std::string(what) + " \u00AB" + fileName +
           "\u00BB: " + std::generic_category().message(error);
}

// ---- the writer ------------------------------------------------------------

struct Writer {
    // Settings (GUI thread, no file open).
    WavFileSystem* fileSystem = &gPosixFileSystem;
    uint64_t maxDataBytes = kWavMaxDataBytes;
    std::size_t ringBytesOverride = 0;  // 0: sized by the recording's data rate

    // The ring: allocated once, capacity a power of two. head is written by
    // the appender holding `busy`, tail by the writer thread; both only grow.
    std::unique_ptr<unsigned char[]> ring;
    std::size_t ringCapacity = 0;
    std::size_t chunkBytes = kWavWriteChunkBytes;  // divides ringCapacity
    alignas(64) std::atomic<uint64_t> head{0};
    alignas(64) std::atomic<uint64_t> tail{0};

    // Held by an append while it runs: one appender at a time, and the close
    // waits for it.
    alignas(64) std::atomic<bool> busy{false};
    std::atomic<bool> open{false};
    std::atomic<bool> failed{false};
    // Set while an appender waits for room (WriteWhenRoom, WriteWaiting): the
    // writer thread then looks into the ring every millisecond.
    std::atomic<bool> appenderWaiting{false};
    std::atomic<uint64_t> droppedAppends{0};
    // A cut the appender marked: the ring position where the next part
    // begins, kNoCut when none waits; and the cuts made so far.
    static constexpr uint64_t kNoCut = ~uint64_t{0};
    std::atomic<uint64_t> cutAt{kNoCut};
    std::atomic<uint32_t> cutsDone{0};
    std::atomic<uint64_t> droppedBytes{0};
    std::atomic<void (*)()> appendHook{nullptr};

    // Writer thread control.
    std::thread thread;
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::atomic<bool> stopRequested{false};

    // File state: the writer thread's while it runs, the GUI thread's before
    // it starts and after it is joined (start and join order the hand-over).
    std::unique_ptr<WavFileHandle> file;
    std::string firstName;
    std::string currentName;
    int part = 0;
    int32_t sampleRate = 0;
    int16_t channels = 0;
    uint32_t blockAlign = 4;
    bool keepOthers = false;  // create with O_EXCL, another name on a clash
    uint64_t fileDataBytes = 0;
    uint64_t totalDataBytes = 0;
    // The data size the current file's header says, and when the writer
    // thread next brings it up to date.
    uint64_t headerDataBytes = 0;
    std::chrono::steady_clock::time_point nextSizes{};
    std::string error;
    // The current file as WavFinishHeaderNow sees it: its descriptor (-1
    // while none is open) and the data bytes written to it. Relaxed
    // throughout: a last-moment patch that may see the values of a moment ago.
    std::atomic<int> liveFd{-1};
    std::atomic<uint64_t> liveDataBytes{0};
    // Set (release) by the writer thread after it filled `error`.
    std::atomic<bool> errorReady{false};
    bool errorPolled = false;  // GUI thread

    // At least one frame, so a tiny test limit still makes progress.
    uint64_t PartLimit() const {
        const uint64_t whole = maxDataBytes - maxDataBytes % blockAlign;
        return whole > 0 ? whole : blockAlign;
    }

    ~Writer() {
        // A process that ends with a file open: finish it rather than let the
        // joinable thread terminate the program.
        if (thread.joinable()) WavClose();
    }

    void Fail(std::string text) {
        if (error.empty()) error = std::move(text);
        // Relaxed: appends only test it to stop early; nothing is published.
        failed.store(true, std::memory_order_relaxed);
        // Release: publishes `error` to WavPollError's acquire load.
        errorReady.store(true, std::memory_order_release);
    }

    // Writes the two size fields of the current file for `dataBytes` bytes of
    // samples: the RIFF size at offset 4, the data size at offset 40, nothing
    // else of the header. Returns 0 or an errno value.
    int WriteSizes(uint64_t dataBytes) {
        unsigned char size[4];
        PutLe32(size, static_cast<uint32_t>(dataBytes + kWavHeaderBytes - 8));
        int err = file->WriteAt(4, size, 4);
        if (!err) {
            PutLe32(size, static_cast<uint32_t>(dataBytes));
            err = file->WriteAt(40, size, 4);
        }
        if (!err) headerDataBytes = dataBytes;
        return err;
    }

    // Writer thread: the header of the open file counts the whole frames
    // written so far, so that a process killed now leaves a file that reads
    // up to them. Runs after the data it counts has been written.
    void UpdateSizes() {
        nextSizes = std::chrono::steady_clock::now() + kWavSizesInterval;
        // Relaxed: the writer thread's own flag.
        if (!file || failed.load(std::memory_order_relaxed)) return;
        const uint64_t whole = fileDataBytes - fileDataBytes % blockAlign;
        if (whole == headerDataBytes) return;
        if (const int err = WriteSizes(whole))
            Fail(ErrorText("Не удалось записать заголовок файла", currentName, err));
    }

    // Half a second of the recording's audio, in bytes (whole frames).
    uint64_t AudioSizesBytes() const {
        const uint64_t frames = sampleRate > 1 ? static_cast<uint64_t>(sampleRate) / 2 : 1;
        return frames * blockAlign;
    }

    // Due every kWavSizesInterval of wall time, and every half second of
    // audio written: a driver that delivers faster than real time (freewheel)
    // must not leave seconds of audio uncounted by the header.
    void UpdateSizesWhenDue() {
        if (std::chrono::steady_clock::now() >= nextSizes ||
            fileDataBytes - headerDataBytes >= AudioSizesBytes())
            UpdateSizes();
    }

    // Patches the header of the current file and closes it. On a failed file
    // the data are first cut back to whole frames.
    void FinishFile() {
        if (!file) return;
        if (failed.load(std::memory_order_relaxed)) {  // Relaxed: same thread that set it
            const uint64_t whole = fileDataBytes - fileDataBytes % blockAlign;
            if (whole != fileDataBytes) {
                if (const int err = file->Truncate(kWavHeaderBytes + whole))
                    Fail(ErrorText("Не удалось укоротить файл", currentName, err));
                totalDataBytes -= fileDataBytes - whole;
                fileDataBytes = whole;
            }
        }
        if (const int err = WriteSizes(fileDataBytes))
            Fail(ErrorText("Не удалось записать заголовок файла", currentName, err));
        liveFd.store(-1, std::memory_order_relaxed);  // Relaxed: see liveFd
        if (const int closeErr = file->Close())
            Fail(ErrorText("Не удалось закрыть файл", currentName, closeErr));
        file.reset();
    }

    // Creates file `name` and writes its header; returns 0 or an errno value.
    // When other files are kept, a clash moves on to "name-2.wav",
    // "name-3.wav", ...; currentName is the name created.
    int OpenFile(const std::string& name) {
        std::unique_ptr<WavFileHandle> created;
        std::string createdName = name;
        if (!keepOthers) {
            if (const int err = fileSystem->Create(name, created)) return err;
        } else {
            int err = fileSystem->CreateNew(name, created);
            for (int n = 2; err == EEXIST && n <= kMaxClashNames; ++n) {
                createdName = ClashName(name, n);
                err = fileSystem->CreateNew(createdName, created);
            }
            if (err) return err;
        }
        unsigned char header[kWavHeaderBytes];
        BuildHeader(header, sampleRate, channels);
        std::size_t written = 0;
        if (const int err = created->Write(header, sizeof header, written)) {
            created->Close();
            return err;
        }
        file = std::move(created);
        currentName = createdName;
        fileDataBytes = 0;
        headerDataBytes = 0;
        // Relaxed: see liveFd.
        liveDataBytes.store(0, std::memory_order_relaxed);
        liveFd.store(file->Descriptor(), std::memory_order_relaxed);
        return 0;
    }

    // Writer thread: finishes the current file and goes on in the next part
    // ("NAME_<part + 1>.wav"). False when that failed (reported).
    bool OpenNextPart() {
        FinishFile();
        if (failed.load(std::memory_order_relaxed)) return false;  // Relaxed: own flag
        const std::string next = WavPartName(firstName, part + 1);
        if (const int err = OpenFile(next)) {
            Fail(ErrorText("Не удалось создать файл", next, err));
            return false;
        }
        ++part;
        return true;
    }

    // Writer thread: the cut an appender marked (MarkCut) at ring position
    // `pos`, if any: the data before it stay in the current file, the data
    // from it on go to the next part. Returns where the piece from `pos`
    // must end at the latest (the cut, or `stop`).
    uint64_t TakeCut(uint64_t pos, uint64_t stop) {
        // Relaxed: the appender stored it before its release of head, which
        // Drain has acquired.
        uint64_t cut = cutAt.load(std::memory_order_relaxed);
        if (cut > pos && cut < stop) return cut;
        if (cut != pos) return stop;
        // Relaxed: see above; a cut marked meanwhile is the next one.
        if (!cutAt.compare_exchange_strong(cut, kNoCut, std::memory_order_relaxed)) return stop;
        // A recording that begins at the cut has nothing to cut off.
        if (fileDataBytes > 0 && !failed.load(std::memory_order_relaxed) && OpenNextPart())
            cutsDone.fetch_add(1, std::memory_order_relaxed);  // Relaxed: a statistic
        return stop;
    }

    // Writer thread: writes bytes to the file, moving to the next part file
    // at the size limit.
    void WriteData(const unsigned char* data, std::size_t size) {
        while (size > 0 && !failed.load(std::memory_order_relaxed)) {  // Relaxed: own flag
            uint64_t room = PartLimit() - fileDataBytes;
            if (room == 0) {
                if (!OpenNextPart()) return;
                room = PartLimit();
            }
            const std::size_t chunk = room < size ? static_cast<std::size_t>(room) : size;
            std::size_t written = 0;
            int err = file->Write(data, chunk, written);
            fileDataBytes += written;
            totalDataBytes += written;
            liveDataBytes.store(fileDataBytes, std::memory_order_relaxed);  // Relaxed: see liveFd
            if (!err && written < chunk) err = EIO;
            if (err) {
                Fail(ErrorText("Не удалось записать файл", currentName, err));
                return;
            }
            data += chunk;
            size -= chunk;
        }
    }

    // Writer thread: what the appenders have published so far, in whole
    // chunks of the ring (chunkBytes, at chunk boundaries), so that the file
    // gets a few large writes rather than one per block; with `all`, the
    // last part chunk too.
    void Drain(bool all) {
        // Acquire: pairs with the appender's release of head, so the bytes
        // before head are visible.
        const uint64_t end = head.load(std::memory_order_acquire);
        // Relaxed: tail is this thread's own counter.
        uint64_t pos = tail.load(std::memory_order_relaxed);
        while (pos < end) {
            // The chunk ends at a multiple of chunkBytes, which divides the
            // capacity: a piece never wraps around the ring.
            uint64_t stop = (pos / chunkBytes + 1) * chunkBytes;
            if (stop > end) {
                if (!all) break;
                stop = end;
            }
            stop = TakeCut(pos, stop);
            const std::size_t offset = static_cast<std::size_t>(pos & (ringCapacity - 1));
            const auto piece = static_cast<std::size_t>(stop - pos);
            if (!failed.load(std::memory_order_relaxed))  // Relaxed: own flag
                WriteData(ring.get() + offset, piece);
            pos += piece;
            // Release: our reads of the ring happen before an appender reuses it.
            tail.store(pos, std::memory_order_release);
            // A long backlog (a slow disk) still gets its sizes in time.
            UpdateSizesWhenDue();
        }
    }

    void Run() {
        nextSizes = std::chrono::steady_clock::now() + kWavSizesInterval;
        for (;;) {
            // Acquire: the close sets it after the last append finished, so
            // the drain below sees every appended byte.
            const bool stop = stopRequested.load(std::memory_order_acquire);
            // When the sizes are due, the part chunk goes out as well, so
            // that they count everything appended until now.
            const bool due = stop || std::chrono::steady_clock::now() >= nextSizes;
            Drain(due);
            if (stop) return;  // the close patches the header
            if (due) UpdateSizes();
            // A whole chunk came in while we wrote (a freewheeling driver, a
            // slow disk): on at once.
            // Acquire/relaxed as in Drain, which reads the chunk.
            if (head.load(std::memory_order_acquire) - tail.load(std::memory_order_relaxed) >=
                chunkBytes)
                continue;
            std::unique_lock lock(wakeMutex);
            // A sleep instead of a signal from the appender, which must not
            // make system calls. The ring holds seconds and less than a chunk
            // is waiting, so a look every kPollInterval keeps up; the close
            // wakes us at once.
            // Relaxed (both): the flag and the predicate only set the length of
            // the sleep; the load at the top of the loop orders.
            const bool hurry = appenderWaiting.load(std::memory_order_relaxed);
            wake.wait_for(lock, hurry ? std::chrono::milliseconds(1) : kPollInterval,
                          [this] { return stopRequested.load(std::memory_order_relaxed); });
        }
    }

    // Appender side: copies as much of data as fits (all of it when `whole`),
    // returns the bytes taken. Caller holds `busy`.
    std::size_t Push(const unsigned char* data, std::size_t size, bool whole) {
        // Relaxed: head is written only by the holder of busy, which we are
        // (busy's acquire ordered us after the previous holder).
        const uint64_t h = head.load(std::memory_order_relaxed);
        // Acquire: pairs with the writer thread's release of tail, so its
        // reads of the freed bytes are done before we overwrite them.
        const uint64_t t = tail.load(std::memory_order_acquire);
        const std::size_t space = ringCapacity - static_cast<std::size_t>(h - t);
        if (whole && size > space) return 0;
        const std::size_t n = size < space ? size : space;
        const std::size_t offset = static_cast<std::size_t>(h & (ringCapacity - 1));
        const std::size_t first = n < ringCapacity - offset ? n : ringCapacity - offset;
        std::memcpy(ring.get() + offset, data, first);
        std::memcpy(ring.get(), data + first, n - first);
        // Release: publishes the copied bytes to the writer thread's acquire.
        head.store(h + n, std::memory_order_release);
        return n;
    }

    // Takes `busy` and checks that appending is allowed. On false, busy is
    // not held.
    bool Enter() {
        // Seq_cst (with the load below): pairs with WavClose's seq_cst store of
        // RecordingFlag and load of busy; either we see the flag cleared or the
        // close sees us busy and waits.
        if (busy.exchange(true, std::memory_order_seq_cst)) return false;
        if (!RecordingFlag.load(std::memory_order_seq_cst) ||
            failed.load(std::memory_order_relaxed)) {  // Relaxed: a stop hint only
            // Release: hands the ring to the next holder.
            busy.store(false, std::memory_order_release);
            return false;
        }
        return true;
    }

    void Leave() {
        // Release: our writes to head and the ring happen before the next
        // holder's (or the close's) acquire of busy.
        busy.store(false, std::memory_order_release);
    }

    void CountDrop(std::size_t bytes) {
        // Relaxed: statistics, read by the GUI thread after the close.
        droppedAppends.fetch_add(1, std::memory_order_relaxed);
        droppedBytes.fetch_add(bytes, std::memory_order_relaxed);
    }
};

Writer gWriter;

}  // namespace

bool WavOutputStream::Write(const void* data, std::size_t bytes) noexcept {
    // Relaxed: a fast exit when nothing is open; Enter re-checks in order.
    if (!RecordingFlag.load(std::memory_order_relaxed)) return false;
    if (!gWriter.Enter()) {
        // Another appender holds the ring at this moment (or the file closed
        // in between): count it when a recording is still running.
        if (RecordingFlag.load(std::memory_order_relaxed) &&  // Relaxed: statistics only
            !gWriter.failed.load(std::memory_order_relaxed))
            gWriter.CountDrop(bytes);
        return false;
    }
    // Relaxed: set by tests before the appender starts.
    if (void (*hook)() = gWriter.appendHook.load(std::memory_order_relaxed)) hook();
    const bool taken =
        bytes == 0 || gWriter.Push(static_cast<const unsigned char*>(data), bytes, true) == bytes;
    gWriter.Leave();
    if (!taken) gWriter.CountDrop(bytes);
    return taken;
}

bool WavOutputStream::WriteWaiting(const void* data, std::size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        std::size_t n = 0;
        if (!gWriter.Enter()) {
            // Relaxed: the loop re-checks through Enter.
            if (!RecordingFlag.load(std::memory_order_relaxed) ||
                gWriter.failed.load(std::memory_order_relaxed))
                return false;
        } else {
            n = gWriter.Push(p, bytes, false);
            gWriter.Leave();
        }
        p += n;
        bytes -= n;
        // Relaxed: a hint for the writer thread's sleep.
        gWriter.appenderWaiting.store(bytes > 0, std::memory_order_relaxed);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool WavOutputStream::WriteWhenRoom(const void* data, std::size_t bytes) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    for (;;) {
        if (!gWriter.Enter()) {
            // Closed, failed, or another appender at this moment: as Write.
            if (RecordingFlag.load(std::memory_order_relaxed) &&  // Relaxed: statistics only
                !gWriter.failed.load(std::memory_order_relaxed))
                gWriter.CountDrop(bytes);
            return false;
        }
        const bool taken = bytes == 0 || gWriter.Push(p, bytes, true) == bytes;
        gWriter.Leave();
        // Relaxed: a hint for the writer thread's sleep.
        gWriter.appenderWaiting.store(!taken, std::memory_order_relaxed);
        if (taken) return true;
        // No room: the writer thread frees a chunk at a time. The ring is
        // let go while we sleep, so that the close can proceed.
        timespec pause{0, 100000};
        ::nanosleep(&pause, nullptr);
    }
}

void WavOutputStream::MarkCut() noexcept {
    if (!gWriter.Enter()) return;
    // Relaxed: head is ours while we hold busy; the cut is published by the
    // release of head with the next append (Drain acquires it first).
    const uint64_t at = gWriter.head.load(std::memory_order_relaxed);
    uint64_t none = Writer::kNoCut;
    // Nothing appended yet: nothing to cut off.
    if (at > 0) gWriter.cutAt.compare_exchange_strong(none, at, std::memory_order_relaxed);
    gWriter.Leave();
}

uint32_t WavCutsDone() noexcept {
    // Relaxed: a statistic.
    return gWriter.cutsDone.load(std::memory_order_relaxed);
}

bool WavOutputStream::IsOpen() const noexcept {
    // Relaxed: an independent flag.
    return gWriter.open.load(std::memory_order_relaxed);
}

std::size_t WavRingBytesFor(int32_t sampleRate, int16_t channelCount) {
    const uint64_t rate = static_cast<uint64_t>(std::clamp<int32_t>(sampleRate, 1, 768000));
    const uint64_t channels =
        static_cast<uint64_t>(std::clamp<int16_t>(channelCount, 1, kChannelCount));
    const uint64_t wanted =
        std::max<uint64_t>(kWavRingSeconds * rate * channels * 4, kWavMinRingBytes);
    std::size_t capacity = kWavMinRingBytes;
    while (capacity < wanted) capacity <<= 1;
    return capacity;
}

namespace {

// WavCreate and WavCreatePart: the file `fileName` as part `part` of the
// recording whose first file is `firstName` (empty: this file is the first).
std::string CreateRecording(const std::string& fileName, const std::string& firstName, int part,
                            int32_t sampleRate, int16_t channelCount, WavExisting existing) {
    Writer& w = gWriter;
    if (w.open.load(std::memory_order_relaxed))  // Relaxed: GUI thread's own flag
        throw std::logic_error("WavCreate: a WAV file is already open");
    if (channelCount < 1) throw std::invalid_argument("WavCreate: channel count below 1");

    w.sampleRate = sampleRate;
    w.channels = channelCount;
    w.blockAlign = static_cast<uint32_t>(channelCount) * 4u;
    w.error.clear();
    w.errorPolled = false;
    w.part = part;
    w.totalDataBytes = 0;
    w.keepOthers = existing == WavExisting::Keep;
    // The ring first: when it cannot be allocated, no file is created.
    std::size_t capacity = 4096;
    if (w.ringBytesOverride == 0) {
        capacity = WavRingBytesFor(sampleRate, channelCount);
    } else {
        while (capacity < w.ringBytesOverride) capacity <<= 1;
    }
    if (!w.ring || w.ringCapacity != capacity) {
        w.ring.reset();
        w.ringCapacity = 0;
        w.ring.reset(new unsigned char[capacity]);
        // Touch every page now, so the real-time appender takes no page fault.
        std::memset(w.ring.get(), 0, capacity);
        // Keep it resident where the limits allow; without it the pages are
        // touched already, which is what matters.
        ::mlock(w.ring.get(), capacity);
        w.ringCapacity = capacity;
    }
    // A quarter of the ring at most, so that a part chunk waiting for the
    // next write never holds much of it.
    w.chunkBytes = std::min(kWavWriteChunkBytes, w.ringCapacity / 4);
    if (const int err = w.OpenFile(fileName))
        throw std::system_error(err, std::generic_category(),
                                "Не удалось создать файл \u00AB" + fileName + "\u00BB");
    // The continuation files follow the name actually created.
    w.firstName = firstName.empty() ? w.currentName : firstName;

    // Relaxed: no other thread uses the writer while it is closed; the thread
    // start and RecordingFlag's store below publish these.
    w.head.store(0, std::memory_order_relaxed);
    w.tail.store(0, std::memory_order_relaxed);
    w.failed.store(false, std::memory_order_relaxed);
    w.appenderWaiting.store(false, std::memory_order_relaxed);
    w.errorReady.store(false, std::memory_order_relaxed);
    w.droppedAppends.store(0, std::memory_order_relaxed);
    w.droppedBytes.store(0, std::memory_order_relaxed);
    w.cutAt.store(Writer::kNoCut, std::memory_order_relaxed);
    w.cutsDone.store(0, std::memory_order_relaxed);
    w.stopRequested.store(false, std::memory_order_relaxed);
    try {
        w.thread = std::thread([] {
            ::pthread_setname_np(::pthread_self(), "echolad-wav");
            gWriter.Run();
        });
    } catch (...) {
        w.file->Close();
        w.file.reset();
        throw;
    }
    // Relaxed: an independent flag for IsOpen.
    w.open.store(true, std::memory_order_relaxed);
    // Sequentially consistent: publishes the reset ring to appenders and takes part in the
    // append/close exclusion (see Writer::Enter).
    RecordingFlag.store(true, std::memory_order_seq_cst);
    return w.currentName;
}

}  // namespace

std::string WavCreate(const std::string& fileName, int32_t sampleRate, int16_t channelCount,
                      WavExisting existing) {
    return CreateRecording(fileName, {}, 1, sampleRate, channelCount, existing);
}

std::string WavCreatePart(const std::string& firstName, int part, int32_t sampleRate,
                          int16_t channelCount) {
    return CreateRecording(WavPartName(firstName, part), firstName, part, sampleRate, channelCount,
                           WavExisting::Keep);
}

uint64_t WavDroppedBytes() noexcept {
    // Relaxed: a statistic.
    return gWriter.droppedBytes.load(std::memory_order_relaxed);
}

WavCloseResult WavClose() noexcept {
    Writer& w = gWriter;
    WavCloseResult result;
    if (!w.open.load(std::memory_order_relaxed)) return result;  // Relaxed: GUI's own flag

    // Sequentially consistent: first, before anything else; pairs with Enter's seq_cst so no
    // append starts after this store.
    RecordingFlag.store(false, std::memory_order_seq_cst);
    // Sequentially consistent: an append that entered before the clear is seen here; wait for
    // it to leave. It only copies into memory, so this is a short spin.
    while (w.busy.load(std::memory_order_seq_cst)) std::this_thread::yield();

    {
        std::lock_guard lock(w.wakeMutex);
        // Release: everything appended is published before the stop request.
        w.stopRequested.store(true, std::memory_order_release);
    }
    w.wake.notify_one();
    w.thread.join();

    w.FinishFile();
    // Relaxed: statistics; the appenders are done (busy was released).
    result.droppedAppends = w.droppedAppends.load(std::memory_order_relaxed);
    result.droppedBytes = w.droppedBytes.load(std::memory_order_relaxed);
    result.dataBytes = w.totalDataBytes;
    result.fileCount = w.part;
    result.error = w.error;
    if (result.error.empty() && result.droppedAppends > 0) {
        result.error = "Запись \u00AB" + w.firstName + "\u00BB неполна: пропущено " +
                       std::to_string(result.droppedAppends) + " блоков (" +
                       std::to_string(result.droppedBytes) + " байт)";
    }
    w.open.store(false, std::memory_order_relaxed);  // Relaxed: independent flag
    return result;
}

std::string WavPollError() {
    Writer& w = gWriter;
    if (w.errorPolled) return {};
    // Acquire: pairs with Fail's release, so `error` is complete.
    if (!w.errorReady.load(std::memory_order_acquire)) return {};
    w.errorPolled = true;
    return w.error;
}

uint64_t WavDroppedAppends() noexcept {
    // Relaxed: a statistic; nothing is read through it.
    return gWriter.droppedAppends.load(std::memory_order_relaxed);
}

void WavFinishHeaderNow() noexcept {
    Writer& w = gWriter;
    // Relaxed: see Writer::liveFd.
    const int fd = w.liveFd.load(std::memory_order_relaxed);
    if (fd < 0) return;
    const uint64_t bytes = w.liveDataBytes.load(std::memory_order_relaxed);
    const uint64_t whole = bytes - bytes % w.blockAlign;
    unsigned char size[4];
    PutLe32(size, static_cast<uint32_t>(whole + kWavHeaderBytes - 8));
    if (::pwrite(fd, size, 4, 4) != 4) return;
    PutLe32(size, static_cast<uint32_t>(whole));
    [[maybe_unused]] const ssize_t n = ::pwrite(fd, size, 4, 40);
}

std::string WavPartName(const std::string& firstName, int part) {
    std::size_t stem = firstName.size();
    if (stem >= 4) {
        bool isWav = firstName[stem - 4] == '.';
        for (std::size_t k = 1; k < 4; ++k)
            isWav = isWav && std::tolower(static_cast<unsigned char>(firstName[stem - 4 + k])) ==
                                 "wav"[k - 1];
        if (isWav) stem -= 4;
    }
    std::string name(firstName, 0, stem);
    name.push_back('_');
    name.append(std::to_string(part));
    name.append(firstName, stem, std::string::npos);
    return name;
}

void WavSetFileSystem(WavFileSystem* fileSystem) {
    gWriter.fileSystem = fileSystem ? fileSystem : &gPosixFileSystem;
}

void WavSetMaxDataBytes(uint64_t maxDataBytes) {
    gWriter.maxDataBytes = maxDataBytes ? maxDataBytes : kWavMaxDataBytes;
}

void WavSetAppendHook(void (*hook)()) {
    // Relaxed: set before the appending thread starts.
    gWriter.appendHook.store(hook, std::memory_order_relaxed);
}

void WavSetRingBytes(std::size_t ringBytes) {
    gWriter.ringBytesOverride = ringBytes;
}

}  // namespace echolad
