// Releasing what a channel holds of the device and of memory; request 13.
#include "core/utilities.h"
#include "platform/audio.h"
#include "sound/sound_load.h"
#include "sound/sound_stream.h"

void ReleaseSoundBuffers(SoundChannel* channel) {
    if (!channel) return;
    CloseOggDecoder(channel);
    if (channel->mBuffer) {
        plat::StopAudioBuffer(channel->mBuffer);
        plat::ReleaseAudioBuffer(channel->mBuffer);
        channel->mBuffer = nullptr;
    }
    FreeBlock(channel->mStaging);
    channel->mStaging = nullptr;
    FreeBlock(channel->mCarry);
    channel->mCarry = nullptr;
}

void ReleaseSoundChannel(SoundChannel* channel) {
    if (!channel) return;
    ReleaseSoundBuffers(channel);
    // The PCM lies inside the image, or is a converted copy of its own.
    if (channel->mSource == kSoundSourceConverted) FreeBlock(channel->mPcmData);
    channel->mPcmData = nullptr;
    channel->mPcmSize = 0;
    FreeBlock(channel->mFileImage);
    channel->mFileImage = nullptr;
    channel->mImageSize = 0;
    channel->mStart = 0;
    channel->mLoopStart = 0;
}

int DoSoundNothing(int) { return 0; }
