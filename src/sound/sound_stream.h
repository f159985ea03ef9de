// The audio side of a channel that the sound thread drives: the request
// handlers, the walks of every pass, levels, streaming, pausing and
// releasing. All run on the sound thread inside its pass lock (g_globalLock).
#pragma once
#include <cstdint>

#include "core/types/sound_channel.h"

struct ObjectNode;

// A handler of one ring slot; its result is ignored by the ring.
using SoundRequestHandler = int (*)(int slot);

int DoSoundLoad(int slot);          // 1
int DoSoundPlay(int slot);          // 2
int DoSoundPause(int slot);         // 3
int DoSoundFadeOut(int slot);       // 4
int DoSoundSetVolume(int slot);     // 5
int DoSoundSetTarget(int slot);     // 6
int DoSoundSetPasses(int slot);     // 7
int DoSoundSetEnd(int slot);        // 8
int DoSoundSetStart(int slot);      // 9
int DoSoundSetLoopStart(int slot);  // 10
int DoSoundSetPan(int slot);        // 11
int DoSoundSetFrequency(int slot);  // 12
int DoSoundNothing(int slot);       // 13
int DoSoundStop(int slot);          // 14

// Stops and frees the device buffer and the staging and carry buffers; the
// file image stays.
void ReleaseSoundBuffers(SoundChannel* channel);
// The same, then frees the file image and clears the start and loop start.
void ReleaseSoundChannel(SoundChannel* channel);

// Levels: volume 0-256 to hundredths of a decibel; pan and frequency factor
// 0-512 with 256 neutral. Nothing without a device or a buffer.
// Hundredths of a decibel, 0 down to -10000; volumes outside 0-256 are
// taken as the nearest end. Sound levels cut toward zero; window movies
// round to the nearest (so volume 1 is -9632 for a sound, -9633 for a movie).
enum class DbRounding : uint8_t { Truncate, Nearest };
int32_t VolumeToAttenuation(int64_t volume, DbRounding rounding = DbRounding::Truncate);
// The balance a pan gives: below 256 left, above right, outside 0-512 centre.
int32_t PanToBalance(int32_t pan);
void SetBufferVolume(ObjectNode* node, int64_t volume);
void ApplySoundVolume(ObjectNode* node, int64_t volume);
void ApplyGroupVolume(ObjectNode* first);
void SetSoundPan(SoundChannel* channel, int32_t pan);
void SetSoundFrequency(SoundChannel* channel, int32_t factor);

// Streams: positions in milliseconds; a negative start is leading silence.
int StartSoundStream(SoundChannel* channel, int32_t t);
int SeekWaveStream(SoundChannel* channel, int32_t t);
int FillSoundHalf(SoundChannel* channel);

// Pausing by position: the buffers go while paused, and the file is parsed
// again where it stopped.
int PauseSoundChannel(ObjectNode* node);
int ResumeSoundChannel(ObjectNode* node);
int PauseSoundNode(ObjectNode* node, int flag);
int PauseSoundSubtree(ObjectNode* node, int flag);
int PauseSoundTree(ObjectNode* first, int flag);

// The walks of one pass over the whole tree; a negative result ends the pass.
int UpdateSoundFades();
int TrackSoundPositions();
int RefillSoundBuffers();
