// The mixer: secondary buffers and their sum into the device's output.
//
// A buffer's position is a 32.32 fixed-point frame index; each output frame
// advances it by rate / output rate and reads between two source frames
// (linear). Gains are Q15 from hundredths of a decibel; the sum is clipped.
// A locked range is handed out as a copy and written back on unlock, so the
// device never reads bytes that a writer is changing.
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>


namespace plat {

// Mixes the live buffers into the device's output and keeps their play state. Buffers sit in one
// list under one mutex; the back end pulls sound through MixAudio, or MixAudioLocked when it
// already holds the lock, and both advance the cursors. The buffer calls take the same lock and
// look the pointer up in the list before touching it. Calls that read or change play state run
// CatchUp first, so time already elapsed is mixed with the old settings. A back end must be
// installed before a buffer can be created, and closing the device frees the list.
struct AudioBuffer {
    PcmFormat mFormat{};
    uint32_t mBytes = 0;
    uint32_t mFrames = 0;
    std::unique_ptr<uint8_t[]> mData;    // what the mixer reads
    std::unique_ptr<uint8_t[]> mShadow;  // what a lock hands out
    // The high word is the whole frame and the low word the fraction: 1.5 frames is 0x180000000.
    // It stays below mFrames << 32, which MixBuffer relies on to index mData.
    uint64_t mPosition = 0;              // frames, 32.32
    uint32_t mFrequency = 0;
    int32_t mVolume = 0;
    int32_t mPan = 0;
    int32_t mGainLeft = 32768;  // Q15
    int32_t mGainRight = 32768;
    bool mPlaying = false;
    bool mLooping = false;
    bool mLocked = false;
    // The range as it was locked. Unlock copies by these values, not by the sizes in the caller's
    // region.
    uint32_t mLockOffset = 0;
    uint32_t mLockBytes = 0;
};

namespace {

// Not recursive: code that holds it must call MixAudioLocked, not MixAudio, and a back end's
// CatchUp hook runs with it already held.
std::mutex g_mixerLock;
const AudioBackend* g_backend = nullptr;  // under g_mixerLock
// Owns the buffers; being in this list is what makes a pointer valid to the calls below.
std::vector<AudioBuffer*> g_buffers;      // under g_mixerLock
std::vector<int32_t> g_accumulator;       // under g_mixerLock

// Lets the back end bring the cursors up to the present; one without the hook is skipped. The
// caller holds the lock.
void CatchUp() {
    if (g_backend && g_backend->CatchUp) g_backend->CatchUp();
}

// Amplitude falls tenfold per 2000 units: -600 gives 10^-0.3 x 32768 = 16423. Volume and pan
// together can reach -20000, so anything at or below the minimum becomes true silence.
int32_t GainFromAttenuation(int32_t hundredthsDb) {
    if (hundredthsDb <= kAudioVolumeMin) return 0;
    if (hundredthsDb >= 0) return 32768;
    return int32_t(std::lround(32768.0 * std::pow(10.0, hundredthsDb / 2000.0)));
}

// Must follow each change of mVolume or mPan, as the mixer reads only the stored gains. Volume
// -600 with pan 2000 gives left 1642 (from -2600) and right 16423.
void UpdateGains(AudioBuffer* b) {
    // A positive pan attenuates the left side, a negative one the right.
    b->mGainLeft = GainFromAttenuation(b->mVolume - std::max(b->mPan, 0));
    b->mGainRight = GainFromAttenuation(b->mVolume + std::min(b->mPan, 0));
}

template <bool kSixteen, bool kStereo>
inline void ReadFrame(const uint8_t* data, uint32_t frame, int32_t& left, int32_t& right) {
    // Both widths come out on the 16-bit scale, so they share the same gains. Eight-bit 0, 128 and
    // 255 become -32768, 0 and 32512; mono feeds both sides.
    if constexpr (kSixteen) {
        const uint8_t* p = data + size_t(frame) * (kStereo ? 4 : 2);
        left = int16_t(uint16_t(p[0] | (p[1] << 8)));
        right = kStereo ? int16_t(uint16_t(p[2] | (p[3] << 8))) : left;
    } else {
        const uint8_t* p = data + size_t(frame) * (kStereo ? 2 : 1);
        left = (int32_t(p[0]) - 128) * 256;
        right = kStereo ? (int32_t(p[1]) - 128) * 256 : left;
    }
}

// Adds one buffer into acc, which holds interleaved left and right sums, and moves its cursor.
// There is at least one frame to read, since the smallest buffer (4 bytes) is as large as the
// widest frame.
template <bool kSixteen, bool kStereo>
void MixBuffer(AudioBuffer* b, int32_t* acc, size_t frames) {
    const uint8_t* data = b->mData.get();
    const uint32_t count = b->mFrames;
    const uint64_t span = uint64_t(count) << 32;
    // Rounded up, so a cursor reaches each whole frame no later than exact
    // arithmetic would (the excess stays below a frame for hours).
    const uint64_t step = ((uint64_t(b->mFrequency) << 32) + kAudioOutputRate - 1) / kAudioOutputRate;
    const int32_t gl = b->mGainLeft;
    const int32_t gr = b->mGainRight;
    uint64_t pos = b->mPosition;
    for (size_t i = 0; i < frames; ++i) {
        uint32_t index = uint32_t(pos >> 32);
        uint32_t next = index + 1;
        // The last frame blends into the first when looping, so the seam is smooth; played once,
        // it blends with itself rather than reading past the end.
        if (next == count) next = b->mLooping ? 0 : index;
        int32_t l0, r0, l1, r1;
        ReadFrame<kSixteen, kStereo>(data, index, l0, r0);
        ReadFrame<kSixteen, kStereo>(data, next, l1, r1);
        // Fifteen bits keep the product in 32 bits: the widest difference, 65535 x 32767, is just
        // under 2^31. Halfway between 1000 and 2000, frac is 16384 and the result 1500.
        const int32_t frac = int32_t(uint32_t(pos) >> 17);  // 15 bits
        const int32_t l = l0 + (((l1 - l0) * frac) >> 15);
        const int32_t r = r0 + (((r1 - r0) * frac) >> 15);
        // Adding 16384, half of a Q15 unit, rounds to nearest instead of down.
        acc[2 * i] += (l * gl + 16384) >> 15;
        acc[2 * i + 1] += (r * gr + 16384) >> 15;
        pos += step;
        if (pos >= span) {
            // A finished one-shot rewinds to 0, so the next Play starts from the beginning; the
            // rest of acc keeps what other buffers added.
            if (!b->mLooping) {
                b->mPlaying = false;
                pos = 0;
                break;
            }
            // A remainder, not one subtraction: at 200000 Hz a step is over four frames, which can
            // pass a very short buffer more than once.
            pos %= span;
        }
    }
    b->mPosition = pos;
}

using MixRoutine = void (*)(AudioBuffer*, int32_t*, size_t);
// By [16-bit][stereo].
constexpr MixRoutine kMixRoutines[2][2] = {
    {MixBuffer<false, false>, MixBuffer<false, true>},
    {MixBuffer<true, false>, MixBuffer<true, true>},
};

// The last test leaves a block align of 1, 2 or 4, so later divisions by it never meet zero.
bool ValidFormat(const PcmFormat& f) {
    if (f.mFormatTag != 1) return false;
    if (f.mChannels != 1 && f.mChannels != 2) return false;
    if (f.mBitsPerSample != 8 && f.mBitsPerSample != 16) return false;
    if (f.mSamplesPerSec < kAudioFrequencyMin || f.mSamplesPerSec > kAudioFrequencyMax) return false;
    return f.mBlockAlign == f.mChannels * f.mBitsPerSample / 8;
}

// Drops the fraction: position 2.75 in 16-bit stereo is byte 8.
uint32_t PlayCursor(const AudioBuffer* b) { return uint32_t(b->mPosition >> 32) * b->mFormat.mBlockAlign; }

}  // namespace

std::mutex& AudioMixerLock() { return g_mixerLock; }

// The caller holds the lock. Writes frames x 2 samples, all zero when nothing plays.
void MixAudioLocked(int16_t* out, size_t frames) {
    g_accumulator.assign(frames * 2, 0);
    for (AudioBuffer* b : g_buffers) {
        if (!b->mPlaying || b->mFrequency == 0) continue;
        // The format is resolved once per buffer, so the inner loop has no branches on it.
        kMixRoutines[b->mFormat.mBitsPerSample == 16][b->mFormat.mChannels == 2](b, g_accumulator.data(), frames);
    }
    // Clipping waits for the full sum: 30000 + 10000 - 20000 gives 20000, where clipping at each
    // addition would give 12767.
    for (size_t i = 0; i < frames * 2; ++i) out[i] = int16_t(std::clamp(g_accumulator[i], -32768, 32767));
}

void MixAudio(int16_t* out, size_t frames) {
    std::lock_guard<std::mutex> guard(g_mixerLock);
    MixAudioLocked(out, frames);
}

// --- the device ---------------------------------------------------------------

void InstallAudioBackend(const AudioBackend* backend) {
    std::lock_guard<std::mutex> guard(g_mixerLock);
    // Only the pointer is kept, so the table must outlive its use.
    g_backend = backend;
}

const AudioBackend* InstalledAudioBackend() {
    std::lock_guard<std::mutex> guard(g_mixerLock);
    return g_backend;
}

void CloseAudioDevice() {
    // Close outside the lock: it waits for the callback, which takes it.
    if (const AudioBackend* backend = InstalledAudioBackend()) backend->Close();
    std::lock_guard<std::mutex> guard(g_mixerLock);
    // Cleared under the same lock as the frees: a buffer created while Close ran is freed here
    // too, and later creations get NoDevice.
    g_backend = nullptr;
    for (AudioBuffer* b : g_buffers) delete b;
    g_buffers.clear();
}

bool AudioDeviceOpen() { return InstalledAudioBackend() != nullptr; }

const char* AudioBackendName() {
    const AudioBackend* backend = InstalledAudioBackend();
    return backend ? backend->name : "";
}

bool AudioOutputHeard() {
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!g_backend || !g_backend->heard) return false;
    // A one-shot that has run out by now must not count as playing.
    CatchUp();
    return std::any_of(g_buffers.begin(), g_buffers.end(), [](const AudioBuffer* b) { return b->mPlaying; });
}

// --- buffers --------------------------------------------------------------------

namespace {

// Closing the device frees every buffer, so a holder may still call with
// one; the calls then report it lost instead of touching freed memory.
// Caller holds the lock.
bool Alive(const AudioBuffer* b) { return std::find(g_buffers.begin(), g_buffers.end(), b) != g_buffers.end(); }

}  // namespace

AudioResult CreateAudioBuffer(const PcmFormat& format, uint32_t bytes, AudioBuffer** out) {
    if (!out) return AudioResult::InvalidArg;
    *out = nullptr;
    if (!ValidFormat(format)) return AudioResult::InvalidArg;
    // The remainder needs the format check above to have ruled out a zero block align.
    if (bytes < kAudioBufferBytesMin || bytes > kAudioBufferBytesMax || bytes % format.mBlockAlign != 0) {
        return AudioResult::InvalidArg;
    }
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!g_backend) return AudioResult::NoDevice;
    auto* b = new (std::nothrow) AudioBuffer;
    if (!b) return AudioResult::OutOfMemory;
    b->mData.reset(new (std::nothrow) uint8_t[bytes]);
    b->mShadow.reset(new (std::nothrow) uint8_t[bytes]);
    // Either allocation may have failed alone; delete frees whichever succeeded.
    if (!b->mData || !b->mShadow) {
        delete b;
        return AudioResult::OutOfMemory;
    }
    // Unsigned 8-bit silence is the midpoint 0x80. The shadow needs no clearing, because a lock
    // fills the range it hands out.
    std::memset(b->mData.get(), format.mBitsPerSample == 8 ? 0x80 : 0, bytes);
    b->mFormat = format;
    b->mBytes = bytes;
    b->mFrames = bytes / format.mBlockAlign;
    b->mFrequency = format.mSamplesPerSec;
    // Until the list holds the buffer nothing else owns it, so a failed growth must free it here.
    try {
        g_buffers.push_back(b);
    } catch (const std::bad_alloc&) {
        delete b;
        return AudioResult::OutOfMemory;
    }
    *out = b;
    return AudioResult::Ok;
}

void ReleaseAudioBuffer(AudioBuffer* buffer) {
    if (!buffer) return;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    // Sound due before the release still includes this buffer.
    CatchUp();
    auto it = std::find(g_buffers.begin(), g_buffers.end(), buffer);
    if (it == g_buffers.end()) return;  // already gone with the device
    g_buffers.erase(it);
    delete buffer;
}

AudioResult LockAudioBuffer(AudioBuffer* b, uint32_t offset, uint32_t bytes, AudioLockRegion& region) {
    // Cleared first, so a failed lock leaves null parts and zero sizes.
    region = AudioLockRegion{};
    if (!b || bytes == 0) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    if (offset >= b->mBytes || bytes > b->mBytes) return AudioResult::InvalidArg;
    if (b->mLocked) return AudioResult::InvalidArg;
    // For 1000 bytes, locking 300 from 900 gives parts of 100 and 200. The offset check above
    // keeps the subtraction from wrapping.
    const uint32_t first = std::min(bytes, b->mBytes - offset);
    // Copying the current bytes means that whatever the writer leaves untouched goes back
    // unchanged.
    std::memcpy(b->mShadow.get() + offset, b->mData.get() + offset, first);
    region.mPart1 = b->mShadow.get() + offset;
    region.mBytes1 = first;
    if (first < bytes) {
        std::memcpy(b->mShadow.get(), b->mData.get(), bytes - first);
        region.mPart2 = b->mShadow.get();
        region.mBytes2 = bytes - first;
    }
    b->mLocked = true;
    b->mLockOffset = offset;
    b->mLockBytes = bytes;
    return AudioResult::Ok;
}

AudioResult UnlockAudioBuffer(AudioBuffer* b, const AudioLockRegion& region) {
    if (!b) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    // The first part's address must match the lock in force; a mismatch leaves the buffer locked.
    if (!b->mLocked || region.mPart1 != b->mShadow.get() + b->mLockOffset) return AudioResult::InvalidArg;
    // Output due before the unlock is mixed from the old bytes.
    CatchUp();
    const uint32_t first = std::min(b->mLockBytes, b->mBytes - b->mLockOffset);
    std::memcpy(b->mData.get() + b->mLockOffset, b->mShadow.get() + b->mLockOffset, first);
    if (first < b->mLockBytes) std::memcpy(b->mData.get(), b->mShadow.get(), b->mLockBytes - first);
    b->mLocked = false;
    return AudioResult::Ok;
}

AudioResult PlayAudioBuffer(AudioBuffer* b, bool looping) {
    if (!b) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    // What was due before the start is not this buffer's to play.
    CatchUp();
    // The position is left alone, so this resumes where Stop halted; on a playing buffer only the
    // loop flag can change.
    b->mPlaying = true;
    b->mLooping = looping;
    return AudioResult::Ok;
}

AudioResult StopAudioBuffer(AudioBuffer* b) {
    if (!b) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    CatchUp();
    b->mPlaying = false;
    return AudioResult::Ok;
}

bool AudioBufferPlaying(AudioBuffer* b) {
    if (!b) return false;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return false;
    // Catching up may itself end a one-shot and clear the flag.
    CatchUp();
    return b->mPlaying;
}

AudioResult GetAudioBufferPosition(AudioBuffer* b, uint32_t* play, uint32_t* write) {
    if (!b) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    CatchUp();
    const uint32_t cursor = PlayCursor(b);
    if (play) *play = cursor;
    if (write) {
        // Ten milliseconds ahead while playing: what the device may already hold.
        uint32_t lead = 0;
        // Rounded up to a whole frame: 22050 Hz gives 221 frames, 44100 Hz gives 441, or 1764
        // bytes in 16-bit stereo. From cursor 3000 in a 4000-byte buffer the write offset wraps to
        // 764. When stopped, both offsets are equal.
        if (b->mPlaying) lead = uint32_t((uint64_t(b->mFrequency) * 10 + 999) / 1000) * b->mFormat.mBlockAlign;
        *write = uint32_t((uint64_t(cursor) + lead) % b->mBytes);
    }
    return AudioResult::Ok;
}

AudioResult SetAudioBufferPosition(AudioBuffer* b, uint32_t play) {
    if (!b) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    if (play >= b->mBytes) return AudioResult::InvalidArg;
    // Must precede the move, or elapsed time would be added to the new position.
    CatchUp();
    // Rounds down to a frame start and clears the fraction: with 4-byte frames, 10 becomes frame 2
    // and reads back as 8.
    b->mPosition = uint64_t(play / b->mFormat.mBlockAlign) << 32;
    return AudioResult::Ok;
}

AudioResult SetAudioBufferVolume(AudioBuffer* b, int32_t hundredthsDb) {
    if (!b || hundredthsDb < kAudioVolumeMin || hundredthsDb > kAudioVolumeMax) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    CatchUp();
    b->mVolume = hundredthsDb;
    UpdateGains(b);
    return AudioResult::Ok;
}

AudioResult SetAudioBufferPan(AudioBuffer* b, int32_t pan) {
    if (!b || pan < kAudioPanLeft || pan > kAudioPanRight) return AudioResult::InvalidArg;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    CatchUp();
    b->mPan = pan;
    UpdateGains(b);
    return AudioResult::Ok;
}

AudioResult SetAudioBufferFrequency(AudioBuffer* b, uint32_t hertz) {
    if (!b) return AudioResult::InvalidArg;
    if (hertz != kAudioFrequencyOriginal && (hertz < kAudioFrequencyMin || hertz > kAudioFrequencyMax)) {
        return AudioResult::InvalidArg;
    }
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return AudioResult::BufferLost;
    CatchUp();
    // The format's rate is stored in place of the 0 constant, so GetAudioBufferFrequency reports
    // the real rate. The position stays; only later steps change size.
    b->mFrequency = hertz == kAudioFrequencyOriginal ? b->mFormat.mSamplesPerSec : hertz;
    return AudioResult::Ok;
}

// 0 means a null or lost buffer.
uint32_t GetAudioBufferFrequency(AudioBuffer* b) {
    if (!b) return 0;
    std::lock_guard<std::mutex> guard(g_mixerLock);
    if (!Alive(b)) return 0;
    return b->mFrequency;
}

}  // namespace plat
