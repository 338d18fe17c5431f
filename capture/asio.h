// SPDX-License-Identifier: GPL-3.0-or-later
// The ASIO driver interface as this program speaks it: the records with the
// interface's published layouts and IOpenASIO, the reference-counted driver
// object made by CreateOpenAsio (libopenasio.so, capture/openasio_host.h).
//
// Written from the interface's published description; every "long" of that
// description is 32 bits wide here (int32_t), records are packed to 4 bytes
// as the interface's records are, and addresses keep the platform's width.
//
// Threads (the whole contract for driver writers is in capture/driver_module.h):
//   - the host calls every IOpenASIO method from one thread (the window
//     thread), never two at once, except getSamplePosition and outputReady,
//     which the intake also calls from inside bufferSwitch /
//     bufferSwitchTimeInfo on the driver's own thread;
//   - the driver calls the four ASIOCallbacks from threads of its choosing,
//     from the moment start returns until stop returns (asioMessage also
//     from createBuffers and init).
#pragma once

#include <cstddef>
#include <cstdint>

namespace echolad {

using ASIOBool = int32_t;
inline constexpr ASIOBool ASIOFalse = 0;
inline constexpr ASIOBool ASIOTrue = 1;

using ASIOError = int32_t;
inline constexpr ASIOError ASE_OK = 0;
inline constexpr ASIOError ASE_SUCCESS = 0x3f4847a0;  // future(): call succeeded
inline constexpr ASIOError ASE_NotPresent = -1000;    // hardware input or output is not present
inline constexpr ASIOError ASE_HWMalfunction = -999;
inline constexpr ASIOError ASE_InvalidParameter = -998;
inline constexpr ASIOError ASE_InvalidMode = -997;
inline constexpr ASIOError ASE_SPNotAdvancing = -996;
inline constexpr ASIOError ASE_NoClock = -995;
inline constexpr ASIOError ASE_NoMemory = -994;

using ASIOSampleRate = double;  // Hz

// Sample types (ASIOChannelInfo::type). The intake captures 17 and 18 only.
using ASIOSampleType = int32_t;
inline constexpr ASIOSampleType ASIOSTInt16MSB = 0;
inline constexpr ASIOSampleType ASIOSTInt24MSB = 1;
inline constexpr ASIOSampleType ASIOSTInt32MSB = 2;
inline constexpr ASIOSampleType ASIOSTFloat32MSB = 3;
inline constexpr ASIOSampleType ASIOSTFloat64MSB = 4;
inline constexpr ASIOSampleType ASIOSTInt16LSB = 16;
inline constexpr ASIOSampleType ASIOSTInt24LSB = 17;  // packed, 3 bytes a sample, little-endian
inline constexpr ASIOSampleType ASIOSTInt32LSB = 18;  // 4 bytes a sample, little-endian
inline constexpr ASIOSampleType ASIOSTFloat32LSB = 19;
inline constexpr ASIOSampleType ASIOSTFloat64LSB = 20;
inline constexpr ASIOSampleType ASIOSTInt32LSB16 = 24;
inline constexpr ASIOSampleType ASIOSTInt32LSB18 = 25;
inline constexpr ASIOSampleType ASIOSTInt32LSB20 = 26;
inline constexpr ASIOSampleType ASIOSTInt32LSB24 = 27;

// asioMessage selectors.
inline constexpr int32_t kAsioSelectorSupported = 1;
inline constexpr int32_t kAsioEngineVersion = 2;
inline constexpr int32_t kAsioResetRequest = 3;
inline constexpr int32_t kAsioBufferSizeChange = 4;
inline constexpr int32_t kAsioResyncRequest = 5;
inline constexpr int32_t kAsioLatenciesChanged = 6;
inline constexpr int32_t kAsioSupportsTimeInfo = 7;
inline constexpr int32_t kAsioSupportsTimeCode = 8;
inline constexpr int32_t kAsioMMCCommand = 9;

// AsioTimeInfo::flags
inline constexpr uint32_t kSystemTimeValid = 1;
inline constexpr uint32_t kSamplePositionValid = 2;
inline constexpr uint32_t kSampleRateValid = 4;
inline constexpr uint32_t kSpeedValid = 8;
inline constexpr uint32_t kSampleRateChanged = 16;
inline constexpr uint32_t kClockSourceChanged = 32;
// Ours, beyond the published flags: the driver delivers this buffer faster
// than real time (JACK freewheel) and is not itself real time then, so the
// host may make the delivery wait (for room in the recording) rather than
// lose a buffer. Never set for a real-time delivery.
inline constexpr uint32_t kFreewheelDelivery = 1u << 16;
// Set by a driver on the first buffer after a break in its source (a JACK
// server that went away and came back): what comes before and after do not
// join. The recording goes on in its next file from this buffer.
inline constexpr uint32_t kSourceRestarted = 1u << 17;

// A class identifier in its usual 16-byte form.
struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);
inline bool operator==(const Guid& a, const Guid& b) noexcept {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (std::size_t i = 0; i < sizeof a.data4; ++i)
        if (a.data4[i] != b.data4[i]) return false;
    return true;
}

#pragma pack(push, 4)

// 64-bit values as two 32-bit words, high word first.
struct ASIOSamples {
    uint32_t hi;
    uint32_t lo;
};
using ASIOTimeStamp = ASIOSamples;  // nanoseconds

inline int64_t AsioToInt64(const ASIOSamples& v) noexcept {
    return static_cast<int64_t>((static_cast<uint64_t>(v.hi) << 32) | v.lo);
}
inline ASIOSamples AsioFromInt64(int64_t v) noexcept {
    const auto u = static_cast<uint64_t>(v);
    return ASIOSamples{static_cast<uint32_t>(u >> 32), static_cast<uint32_t>(u & 0xffffffffu)};
}

struct AsioTimeInfo {
    double speed;                // 1.0 = nominal
    ASIOTimeStamp systemTime;    // system time of the first sample of the half, ns
    ASIOSamples samplePosition;  // position of the first sample of the half
    ASIOSampleRate sampleRate;   // current rate
    uint32_t flags;              // kSystemTimeValid | kSamplePositionValid | ...
    char reserved[12];
};

struct ASIOTimeCode {
    double speed;
    ASIOSamples timeCodeSamples;
    uint32_t flags;
    char future[64];
};

struct ASIOTime {
    int32_t reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

struct ASIOClockSource {
    int32_t index;
    int32_t associatedChannel;
    int32_t associatedGroup;
    ASIOBool isCurrentSource;
    char name[32];
};

struct ASIOChannelInfo {
    int32_t channel;       // in: channel number
    ASIOBool isInput;      // in: 1 input, 0 output
    ASIOBool isActive;     // out
    int32_t channelGroup;  // out
    ASIOSampleType type;   // out
    char name[32];         // out
};

struct ASIOBufferInfo {
    ASIOBool isInput;    // in
    int32_t channelNum;  // in
    void* buffers[2];    // out: the two halves of the double buffer
};

struct ASIOCallbacks {
    void (*bufferSwitch)(int32_t doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate sRate);
    int32_t (*asioMessage)(int32_t selector, int32_t value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, int32_t doubleBufferIndex,
                                      ASIOBool directProcess);
};

#pragma pack(pop)

static_assert(sizeof(ASIOSamples) == 8);
static_assert(sizeof(AsioTimeInfo) == 48);
static_assert(offsetof(AsioTimeInfo, systemTime) == 8);
static_assert(offsetof(AsioTimeInfo, samplePosition) == 16);
static_assert(offsetof(AsioTimeInfo, sampleRate) == 24);
static_assert(offsetof(AsioTimeInfo, flags) == 32);
static_assert(sizeof(ASIOTimeCode) == 84);
static_assert(offsetof(ASIOTimeCode, flags) == 16);
static_assert(sizeof(ASIOTime) == 148);
static_assert(offsetof(ASIOTime, timeInfo) == 16);
static_assert(offsetof(ASIOTime, timeCode) == 64);
static_assert(offsetof(ASIOTime, timeInfo) + offsetof(AsioTimeInfo, systemTime) == 24);
static_assert(offsetof(ASIOTime, timeInfo) + offsetof(AsioTimeInfo, samplePosition) == 32);
static_assert(offsetof(ASIOTime, timeInfo) + offsetof(AsioTimeInfo, flags) == 48);
static_assert(sizeof(ASIOClockSource) == 48);
static_assert(sizeof(ASIOChannelInfo) == 52);
static_assert(offsetof(ASIOChannelInfo, type) == 16);
static_assert(offsetof(ASIOChannelInfo, name) == 20);
static_assert(offsetof(ASIOBufferInfo, channelNum) == 4);
static_assert(offsetof(ASIOBufferInfo, buffers) == 8);
static_assert(sizeof(ASIOBufferInfo) == 8 + 2 * sizeof(void*));
static_assert(sizeof(ASIOCallbacks) == 4 * sizeof(void*));
static_assert(offsetof(ASIOCallbacks, sampleRateDidChange) == sizeof(void*));
static_assert(offsetof(ASIOCallbacks, asioMessage) == 2 * sizeof(void*));
static_assert(offsetof(ASIOCallbacks, bufferSwitchTimeInfo) == 3 * sizeof(void*));

// Identifier of the base interface; QueryInterface also answers the driver's
// own CLSID, as ASIO drivers do.
inline constexpr Guid kIID_IUnknown{
    0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The driver object. Slot order is fixed: the three base slots, then the
// driver methods from init to outputReady in the interface's published order.
// Objects are made by a driver module's factory with a reference count of 1
// and destroyed by the Release that brings the count to 0; never delete one.
//
// Results: methods returning ASIOError give ASE_OK (0) on success and a
// negative code on failure. init returns ASIOTrue (1) on success and a
// negative code on failure; the host treats any negative result as failure.
class IOpenASIO {
  public:
    // Base slots. Any thread; no blocking except the final Release (see
    // capture/driver_module.h).
    virtual int32_t QueryInterface(const Guid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;

    // sysHandle: the host's window handle (WindowHandle), opaque to drivers.
    virtual ASIOBool init(void* sysHandle) = 0;
    virtual void getDriverName(char* name) = 0;  // up to 32 characters with the zero
    virtual int32_t getDriverVersion() = 0;
    virtual void getErrorMessage(char* string) = 0;  // up to 124 characters with the zero
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels(int32_t* numInputChannels, int32_t* numOutputChannels) = 0;
    virtual ASIOError getLatencies(int32_t* inputLatency, int32_t* outputLatency) = 0;
    virtual ASIOError getBufferSize(int32_t* minSize, int32_t* maxSize, int32_t* preferredSize,
                                    int32_t* granularity) = 0;
    virtual ASIOError canSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources(ASIOClockSource* clocks, int32_t* numSources) = 0;
    virtual ASIOError setClockSource(int32_t reference) = 0;
    // Real-time safe: called from inside a buffer switch.
    virtual ASIOError getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* bufferInfos, int32_t numChannels,
                                    int32_t bufferSize, ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future(int32_t selector, void* opt) = 0;
    // Real-time safe: called at the end of every intake pass.
    virtual ASIOError outputReady() = 0;

  protected:
    ~IOpenASIO() = default;  // objects go through Release
};

}  // namespace echolad
