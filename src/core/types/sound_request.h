// The sound request ring: posters (the frame thread) write slots, the sound
// thread handles them in order. Five parallel arrays of kSoundRingSlots.
#pragma once
#include <cstdint>

constexpr int kSoundRingSlots = 1024;
constexpr int kSoundRequestTextBytes = 256;

enum SoundRequestCode : uint8_t {
    kSoundReqLoad = 1,
    kSoundReqPlay = 2,
    kSoundReqPause = 3,
    kSoundReqFadeOut = 4,
    kSoundReqSetVolume = 5,
    kSoundReqSetTarget = 6,
    kSoundReqSetPasses = 7,
    kSoundReqSetEnd = 8,
    kSoundReqSetStart = 9,
    kSoundReqSetLoopStart = 10,
    kSoundReqSetPan = 11,
    kSoundReqSetFrequency = 12,
    kSoundReqNothing = 13,
    kSoundReqStop = 14,
};
constexpr int kSoundRequestCodes = 15;  // code 0 has no handler
