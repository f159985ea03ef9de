// The audio side of a channel that the sound thread drives: the request
// handlers, the walks of every pass, pausing and releasing. All run on the
// sound thread inside its pass lock (g_globalLock).
#pragma once
#include <cstdint>

#include "core/types/sound_channel.h"

struct ObjectNode;

// A handler of one ring slot; its result is ignored by the ring.
using SoundRequestHandler = int (*)(int slot);

int DoSoundNothing(int slot);  // 13
// Every other code until buffer streaming is built: the request is taken and
// nothing happens, so a game goes on without sound.
int SoundRequestNotBuilt(int slot);

// The walks of one pass; a negative result ends the pass.
int UpdateSoundFades();
int TrackSoundPositions();
int RefillSoundBuffers();
// Pauses (1) or resumes (0) each sibling from `first` and everything below.
int PauseSoundTree(ObjectNode* first, int flag);

// Stops and frees the device buffer and the staging and carry buffers; the
// file image stays.
void ReleaseSoundBuffers(SoundChannel* channel);
// The same, then frees the file image and clears the start and loop start.
void ReleaseSoundChannel(SoundChannel* channel);
