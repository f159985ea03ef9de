// Loading a channel's sound file: the whole file (or the built-in silence)
// held in memory, parsed as Ogg Vorbis or WAV, and the channel's one-second
// device buffer with its staging and carry buffers. Runs on the sound
// thread under g_globalLock. Failures are negative codes and leave the
// channel with nothing loaded.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/types/sound_channel.h"

struct OggVorbis_File;

// The built-in half second of 8-bit silence for the "ROOT" channel.
constexpr size_t kBuiltInSilenceBytes = 4044;
void BuildSilenceImage(uint8_t* out);  // kBuiltInSilenceBytes

int ReadSoundFile(SoundChannel* channel, int64_t priority);
int ParseSoundData(SoundChannel* channel);
int OpenOggSound(SoundChannel* channel);
int OpenWaveSound(SoundChannel* channel);
int CreateSoundBuffer(SoundChannel* channel, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                      uint16_t blockAlign, uint16_t bits);
int MapAcmError(int result);

// The chunks of a RIFF WAVE image, all inside the image.
struct WaveChunks {
    std::span<const uint8_t> mFormat;  // the first "fmt " chunk's body
    std::span<const uint8_t> mData;    // the first "data" chunk's body, cut at the image's end
    bool mHasFormat = false;
    bool mHasData = false;
};
// 0 when the image is not RIFF/WAVE or its "fmt " chunk is shorter than 14
// bytes; 1 otherwise (the chunks found are marked).
int FindWaveChunks(std::span<const uint8_t> image, WaveChunks& out);

// The decoder over the channel's image with the in-memory callbacks; the
// result of ov_open_callbacks. The callbacks' one cursor is the new
// decoder's, so the channel's kept decoder is closed first.
int OpenOggDecoder(SoundChannel* channel, OggVorbis_File* vf);
// Closes and frees the channel's kept decoder, if any.
void CloseOggDecoder(SoundChannel* channel);
// The memory callbacks, with the channel as their data source.
size_t OggMemRead(void* destination, size_t size, size_t count, void* channel);
int OggMemSeek(void* channel, int64_t offset, int origin);
long OggMemTell(void* channel);
