// A sound channel of the sound tree: the payload of every node below the
// sound root, groups included (their volume, on-switch and pause byte scale
// everything below them). Allocated zero-filled.
#pragma once
#include <cstdint>

#include "platform/audio.h"

struct OggVorbis_File;

constexpr int kSoundPathBytes = 261;

// Values of mFormat.
constexpr uint8_t kSoundFormatNone = 0;
constexpr uint8_t kSoundFormatOgg = 1;
constexpr uint8_t kSoundFormatWave = 2;

// Values of mSource.
constexpr uint8_t kSoundSourceFilePcm = 0;
constexpr uint8_t kSoundSourceOgg = 1;
constexpr uint8_t kSoundSourceConverted = 2;

// Values of mState.
constexpr uint8_t kSoundIdle = 0;
constexpr uint8_t kSoundLoaded = 1;
constexpr uint8_t kSoundFading = 2;
constexpr uint8_t kSoundPlaying = 3;
constexpr uint8_t kSoundFadingOut = 4;

struct SoundChannel {
    char mPath[kSoundPathBytes];  // the loaded file; "" none, " " for "ROOT"
    uint8_t mFormat;
    uint8_t mOnSwitch;            // only 1 counts as on
    uint8_t mSource;
    uint8_t mState;
    uint8_t mPauseByte;
    int32_t mPlaysWanted;         // 0 = no limit
    int32_t mPlaysDone;
    int32_t mDecoderPassesLeft;   // 0 = endless, 1 = the current pass is the last
    int64_t mPlayedBytes;
    int64_t mLength;              // milliseconds
    int32_t mStart;               // milliseconds
    int32_t mLoopStart;
    uint32_t mPauseTime;          // clock of the pause; 0 = not paused
    int32_t mEnd;
    int32_t mLoopStartSnapshot;   // 0 = none
    int32_t mEndSnapshot;
    int32_t mPan;                 // 0-512, 256 centre
    int32_t mFrequencyFactor;     // 0-512, 256 = the file's own rate
    int32_t mVolume;              // 0-256
    int32_t mFadeStartVolume;
    int32_t mTargetVolume;
    int32_t mPreviousTarget;
    int32_t mFadeTime;            // milliseconds
    int32_t mFadeRate;            // volume x 1024 per millisecond
    uint32_t mFadeStartTime;
    uint32_t mFadeDoneTime;
    uint8_t* mFileImage;
    uint8_t* mStaging;            // half the buffer + 4096 bytes
    uint8_t* mCarry;              // 4096 bytes
    int32_t mFillOffset;          // 0 or half the buffer
    uint32_t mLastPlayCursor;
    int32_t mDecoderBytePos;      // negative while leading silence is due
    uint8_t mHalfPhase;           // 1 or 2
    int32_t mDecoderSourcePos;    // Ogg: PCM sample; WAV: byte offset in the data
    int32_t mCarryBytes;
    int64_t mSilenceBytes;
    int64_t mBytesPerSecond;
    plat::AudioBuffer* mBuffer;
    int32_t mReadPos;             // cursor of the in-memory Ogg callbacks
    // The decoder of the last half, kept while the next half goes on where
    // it stopped (setting up a decoder costs more than decoding a half);
    // null otherwise. Closed with the buffers.
    OggVorbis_File* mOggDecoder;
    int32_t mImageSize;
    uint8_t* mPcmData;
    int32_t mPcmSize;
    int32_t mBufferBytes;         // one second
    plat::PcmFormat mBufferFormat;
};
