// Inside the audio interface: the mixer the back ends drive, and the shape of
// a back end. Engine code uses platform/audio.h only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/audio.h"

namespace plat {

struct AudioBackend {
    const char* name;
    // Starts output; the mixer is ready before it is called.
    AudioOpenResult (*Open)();
    // Stops output; no mixing runs after it returns.
    void (*Close)();
    // Called under the mixer lock before a buffer call reads or moves a
    // cursor: a clock-driven device mixes what is due by now. May be null.
    void (*CatchUp)();
};

const AudioBackend& SdlAudio();
const AudioBackend& NullAudio();

// The one lock of the mixer, shared with the device's callback.
std::mutex& AudioMixerLock();
// Sums every playing buffer into `frames` stereo frames at kAudioOutputRate,
// with gain, pan and rate, clipped to 16 bits. The caller holds the lock.
void MixAudioLocked(int16_t* out, size_t frames);
// The same, taking the lock.
void MixAudio(int16_t* out, size_t frames);

}  // namespace plat
