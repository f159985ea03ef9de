// The audio interface: one output device and secondary buffers of PCM that
// the project's own mixer sums into it. A buffer is a ring of bytes with a
// format; it plays looping or once, with a volume in hundredths of a decibel,
// a pan and a playback rate; its play cursor advances as the device consumes.
//
// Back ends (chosen by TALVEK_AUDIO, "sdl" or "null"): SDL2 audio runs the
// mixer in its callback at 48 kHz, 16-bit stereo; the null device advances
// its cursors with the clock (exactly, under the virtual clock) and discards
// what it mixes unless a test asks for it.
//
// Every call may come from any thread; one lock inside the mixer serialises
// them with the device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// What opening the device gave. The sound engine maps each to its message.
enum class AudioOpenResult {
    Ok,
    Allocated,      // the device is held by another program
    NoDriver,       // no usable sound driver
    OutOfMemory,
    InvalidArg,
    NoAggregation,
    Refused,        // the device would not give the engine priority access
    Other,
};

enum class AudioResult { Ok, InvalidArg, OutOfMemory, NoDevice, BufferLost };

// A PCM format: tag 1 only; 1 or 2 channels; 8 (unsigned) or 16 (signed)
// bits; 100 to 200000 samples per second; block align = channels x bits / 8.
struct PcmFormat {
    uint16_t mFormatTag;
    uint16_t mChannels;
    uint32_t mSamplesPerSec;
    uint32_t mAvgBytesPerSec;
    uint16_t mBlockAlign;
    uint16_t mBitsPerSample;
    uint16_t mExtraSize;
};

constexpr int32_t kAudioVolumeMin = -10000;  // hundredths of a decibel: silence
constexpr int32_t kAudioVolumeMax = 0;
constexpr int32_t kAudioPanLeft = -10000;    // the right channel silent
constexpr int32_t kAudioPanRight = 10000;
constexpr uint32_t kAudioFrequencyMin = 100;
constexpr uint32_t kAudioFrequencyMax = 200000;
constexpr uint32_t kAudioFrequencyOriginal = 0;  // back to the format's rate
constexpr uint32_t kAudioBufferBytesMin = 4;
constexpr uint32_t kAudioBufferBytesMax = 0x0FFFFFFF;

// The device's output: 16-bit signed stereo at this rate.
constexpr uint32_t kAudioOutputRate = 48000;

struct AudioBuffer;  // opaque

// The two parts of a locked range; the second is null when the range does
// not wrap past the end of the buffer.
struct AudioLockRegion {
    uint8_t* mPart1 = nullptr;
    uint32_t mBytes1 = 0;
    uint8_t* mPart2 = nullptr;
    uint32_t mBytes2 = 0;
};

// Opens the device: the back end TALVEK_AUDIO names ("sdl" or "null") first,
// then {sdl, null} in order; the first that opens wins. When none opens, the
// first failure (the named back end's) is the result. Opening an open device
// gives Ok. Until it is opened, buffers cannot be created.
AudioOpenResult OpenAudioDevice();
// The back ends' names, in the order they are tried.
std::vector<std::string> AudioBackendNames();
// Stops and frees every buffer still alive, then closes the device.
void CloseAudioDevice();
bool AudioDeviceOpen();
// The name of the back end in use ("sdl", "null"), "" when closed.
const char* AudioBackendName();
// True while a buffer plays on a device whose output reaches a listener:
// only then does a change of level take the device's time to be heard.
bool AudioOutputHeard();

// A buffer of `bytes` (a multiple of the block align, 4 to 0x0FFFFFFF),
// cleared to silence and stopped at position 0.
AudioResult CreateAudioBuffer(const PcmFormat& format, uint32_t bytes, AudioBuffer** out);
void ReleaseAudioBuffer(AudioBuffer* buffer);

// Locks `bytes` from `offset`; a range past the end wraps to the start. The
// parts hold the buffer's current bytes; Unlock makes what was written
// audible. One lock at a time per buffer.
AudioResult LockAudioBuffer(AudioBuffer* buffer, uint32_t offset, uint32_t bytes, AudioLockRegion& region);
AudioResult UnlockAudioBuffer(AudioBuffer* buffer, const AudioLockRegion& region);

AudioResult PlayAudioBuffer(AudioBuffer* buffer, bool looping);
AudioResult StopAudioBuffer(AudioBuffer* buffer);
bool AudioBufferPlaying(AudioBuffer* buffer);
// Byte offsets in the buffer: the frame being played, and the first frame
// that is safe to write (ahead of the play cursor while playing).
AudioResult GetAudioBufferPosition(AudioBuffer* buffer, uint32_t* play, uint32_t* write);
AudioResult SetAudioBufferPosition(AudioBuffer* buffer, uint32_t play);

// -10000 to 0; 0 is the buffer's own level.
AudioResult SetAudioBufferVolume(AudioBuffer* buffer, int32_t hundredthsDb);
// -10000 (right silent) to 10000 (left silent); the far side is attenuated
// by the pan's magnitude in hundredths of a decibel.
AudioResult SetAudioBufferPan(AudioBuffer* buffer, int32_t pan);
// Samples per second, 100 to 200000, or kAudioFrequencyOriginal.
AudioResult SetAudioBufferFrequency(AudioBuffer* buffer, uint32_t hertz);
uint32_t GetAudioBufferFrequency(AudioBuffer* buffer);

}  // namespace plat
