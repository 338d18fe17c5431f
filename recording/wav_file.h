// SPDX-License-Identifier: GPL-3.0-or-later
// The WAV writer: RIFF WAVE files of 32-bit IEEE float samples, one or eight
// channels, 44-byte header (sizes zero at open, patched at close). There is
// exactly one writer in the process; its open file is WavStream, and its
// RecordingFlag is set exactly while that file is open.
//
// Appends come from the intake on the driver's real-time thread, so they do
// no file I/O there: WavStream.Write copies the bytes into a ring and a
// writer thread owned by this module writes them to the file, in large chunks
// of the ring (kWavWriteChunkBytes at chunk boundaries), not a system call
// per block. The ring holds kWavRingSeconds of the recording's data rate
// (allocated by WavCreate, again only when that size changes). A full ring
// drops the whole append and counts it; the counts come back from WavClose.
// Only a driver that delivers faster than real time (JACK freewheel, which is
// not real time) has its appends wait for room: WriteWhenRoom.
//
// Threads:
//   WavCreate             - GUI thread. Allocates (the ring, when its size
//                           changes), creates the file, starts the writer
//                           thread. Returns the name created. Throws
//                           std::system_error when the file cannot be created;
//                           then nothing is open and RecordingFlag stays clear.
//   WavStream.Write       - the intake, on the driver thread or the GUI thread.
//                           Real-time safe: no lock, no allocation, no system
//                           call, never waits. All or nothing: returns false
//                           (and counts) when the ring has no room; returns
//                           false without counting when no file is open, when
//                           the writer has failed, or when another Write is
//                           running at the same moment (one appender at a time
//                           is the rule; a second concurrent one is refused and
//                           counted, never a data race).
//   WavStream.WriteWhenRoom - the intake, for a delivery the driver marks as
//                           faster than real time (kFreewheelDelivery). As
//                           Write, but a full ring makes it sleep (100 us at a
//                           time, no lock, no allocation) until the writer
//                           thread has made room, the file closes or fails.
//   WavStream.WriteWaiting- GUI thread only (fragment dump). Waits for room in
//                           the ring instead of dropping; not real-time safe.
//   WavClose              - GUI thread. Clears RecordingFlag first, waits for an
//                           append already under way to finish (no append
//                           starts after the clear), lets the writer thread
//                           write everything appended, patches the header,
//                           closes. Never throws; reports through its result.
//   WavPollError          - GUI thread. The first write error since WavCreate,
//                           once, while the file is still open (empty if none).
//
// Crash safety. The writer thread rewrites the two size fields of the open
// file (and nothing else of its header) every kWavSizesInterval, and after
// each chunk written once half a second of audio has been written since the
// last update (a driver faster than real time), after the data they count has
// been written: a process killed while recording leaves a file that reads up
// to the whole frames written before the last update, which is at most about
// a second of signal short, also in freewheel. The same holds for every
// continuation file.
//
// Failures. A short write (disk full, I/O error) stops the recording's file
// writing: the file is cut back to the whole frames that reached the disk, its
// header says exactly that, and the error is reported by WavPollError and by
// WavClose. Appends after the failure are refused.
//
// Long recordings. The 32-bit size fields limit a file to 4 GiB. Before a
// file would pass that size it is finished (header patched) and the recording
// continues in a new file whose name continues the first one: "NAME.wav",
// "NAME_2.wav", "NAME_3.wav", ... Every byte goes to exactly one file; the seam
// falls on a frame boundary when the appends are whole frames (the intake's
// always are).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace echolad {

inline constexpr std::size_t kWavHeaderBytes = 44;

// How often the writer thread brings the open file's size fields up to date.
inline constexpr std::chrono::milliseconds kWavSizesInterval{500};

// Largest data chunk of one file: the file stays below 4 GiB and both size
// fields fit 32 bits; rounded down to whole frames when used.
inline constexpr uint64_t kWavMaxDataBytes = 0xFFFFFFFFull - kWavHeaderBytes;

class WavOutputStream {
  public:
    bool Write(const void* data, std::size_t bytes) noexcept;
    bool WriteWhenRoom(const void* data, std::size_t bytes) noexcept;
    bool WriteWaiting(const void* data, std::size_t bytes);
    // The intake, before the append of a buffer that follows a break in the
    // source (its server went away and came back): the recording goes on in
    // the next part file from this append on, so that no file has a jump
    // inside. Real-time safe as Write; a second mark before the writer thread
    // has reached the first one is ignored.
    void MarkCut() noexcept;
    // True between WavCreate and WavClose. Any thread (relaxed).
    bool IsOpen() const noexcept;
};

// The open output file (or none), as the callers append to it.
extern WavOutputStream WavStream;

// True exactly while the writer has a file open: set last by WavCreate, cleared
// first by WavClose, both with sequentially consistent order (they take part in
// the append/close exclusion). A reader that loads it with acquire order and
// sees it set sees the open file's stream ready. Any thread may read it.
extern std::atomic<bool> RecordingFlag;

// What WavCreate does with a file that already has the name.
enum class WavExisting {
    Replace,  // written as a new file beside the name and renamed over it at the
              // close (the fragment file): a link at the name is replaced, not
              // followed, and the old file stands until the new one is whole
    Keep,     // leave it, and every file of another process, alone: the file
              // is created with O_EXCL and a clash moves on to "NAME-2.wav",
              // "NAME-3.wav", ... (a recording)
};

// Opens the file and writes its header; returns the name created (fileName,
// or with Keep the name it moved on to). Continuation files follow that name.
std::string WavCreate(const std::string& fileName, int32_t sampleRate, int16_t channelCount,
                      WavExisting existing = WavExisting::Replace);

// Continues a recording that was cut (its capture stopped under it) in part
// `part` (2, 3, ...) of the recording whose first file is firstName:
// "NAME_<part>.wav", created as WavCreate with Keep does; later parts past
// 4 GiB follow on from `part`. Returns the name created. GUI thread.
std::string WavCreatePart(const std::string& firstName, int part, int32_t sampleRate,
                          int16_t channelCount);

// Cuts made so far in the open recording through MarkCut (each a new part
// file). Any thread (relaxed); 0 after WavCreate.
uint32_t WavCutsDone() noexcept;

// Bytes of appends refused so far in the open recording (a full ring). Any
// thread (relaxed); 0 after WavCreate.
uint64_t WavDroppedBytes() noexcept;

// The ring WavCreate allocates for a recording: kWavRingSeconds of its data,
// a power of two, at least kWavMinRingBytes.
inline constexpr uint64_t kWavRingSeconds = 5;
inline constexpr std::size_t kWavMinRingBytes = std::size_t{1} << 20;
inline constexpr std::size_t kWavWriteChunkBytes = std::size_t{256} << 10;
std::size_t WavRingBytesFor(int32_t sampleRate, int16_t channelCount);

struct WavCloseResult {
    std::string error;            // first write or close error; empty when all went well
    uint64_t dataBytes = 0;       // sample bytes in the files, all parts together
    uint64_t droppedAppends = 0;  // appends refused because the ring was full or busy
    uint64_t droppedBytes = 0;    // their bytes: a gap in the recording
    int fileCount = 0;            // 1, or more when the recording continued past 4 GiB
};

// Returns an empty result (fileCount 0) when no file is open.
WavCloseResult WavClose() noexcept;

std::string WavPollError();

// Appends refused since the last WavCreate because the ring was full or busy
// (each a gap in that recording). GUI thread.
uint64_t WavDroppedAppends() noexcept;

// For a program that must end at once (a second termination signal while the
// close sequence waits): writes the open file's two size fields for the whole
// frames the writer thread has written so far, nothing else (what is still in
// the ring is lost). Async-signal-safe (two pwrite calls); any thread, also a
// signal handler. Does nothing while no file is open.
void WavFinishHeaderNow() noexcept;

// The continuation name of part n (n >= 2): "a/b.wav" -> "a/b_2.wav"; a name
// without the ".wav" ending gets "_2" appended.
std::string WavPartName(const std::string& firstName, int part);

// File layer, replaceable for tests (short writes). Every call returns 0 or an
// errno value. Only the writer thread and WavCreate/WavClose call it, never
// the real-time thread.
class WavFileHandle {
  public:
    virtual ~WavFileHandle() = default;
    // Writes at the current end; written gets the bytes that reached the file
    // (less than size on a short write, which also returns an error).
    virtual int Write(const void* data, std::size_t size, std::size_t& written) = 0;
    virtual int WriteAt(uint64_t offset, const void* data, std::size_t size) = 0;
    virtual int Truncate(uint64_t size) = 0;
    virtual int Close() = 0;
    // The file descriptor, for WavFinishHeaderNow; -1 when there is none.
    virtual int Descriptor() const { return -1; }
};

class WavFileSystem {
  public:
    virtual ~WavFileSystem() = default;
    // A file that replaces whatever has the name (at its Close, for the
    // POSIX layer).
    virtual int Create(const std::string& fileName, std::unique_ptr<WavFileHandle>& out) = 0;
    // Create a file that does not exist yet; EEXIST when one does.
    virtual int CreateNew(const std::string& fileName, std::unique_ptr<WavFileHandle>& out) {
        return Create(fileName, out);
    }
};

// Test hooks, GUI thread, no file open. nullptr / 0 restore the defaults
// (POSIX files, kWavMaxDataBytes, a ring sized by WavRingBytesFor).
void WavSetFileSystem(WavFileSystem* fileSystem);
void WavSetMaxDataBytes(uint64_t maxDataBytes);
void WavSetRingBytes(std::size_t ringBytes);
// Called by WavStream.Write while it holds the ring, to stretch an append in
// a test of the close race.
void WavSetAppendHook(void (*hook)());

}  // namespace echolad
