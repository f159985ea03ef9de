// Inside the audio interface: the mixer the back ends drive, and the shape of
// a back end. Engine code uses platform/audio.h only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/audio.h"

namespace plat {

// A back end's table. Its list entry (Backend<AudioBackend>, backend_list.h)
// opens the device in Start, with the mixer ready, and notes why it could
// not through NoteAudioOpenResult.
struct AudioBackend {
    const char* name;
    // Stops output; no mixing runs after it returns.
    void (*Close)();
    // Called under the mixer lock before a buffer call reads or moves a
    // cursor: a clock-driven device mixes what is due by now. May be null.
    void (*CatchUp)();
    // The output reaches a listener (a device that discards it does not).
    bool heard;
};

// The back end in use (null: closed); audio.cpp installs the chosen one.
void InstallAudioBackend(const AudioBackend* backend);
const AudioBackend* InstalledAudioBackend();

// Why the last Start of a back end failed (Ok when it started).
void NoteAudioOpenResult(AudioOpenResult result);

// The one lock of the mixer, shared with the device's callback.
std::mutex& AudioMixerLock();
// Sums every playing buffer into `frames` stereo frames at kAudioOutputRate,
// with gain, pan and rate, clipped to 16 bits. The caller holds the lock.
void MixAudioLocked(int16_t* out, size_t frames);
// The same, taking the lock.
void MixAudio(int16_t* out, size_t frames);

}  // namespace plat
