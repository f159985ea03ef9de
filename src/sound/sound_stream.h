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

// Stops and frees the device buffer and the staging and carry buffers; the
// file image stays.
void ReleaseSoundBuffers(SoundChannel* channel);
// The same, then frees the file image and clears the start and loop start.
void ReleaseSoundChannel(SoundChannel* channel);

// --- not built yet (sound_stream_not_built.cpp) --------------------------------
// Every request code but 13: taken, and nothing happens.
int SoundRequestNotBuilt(int slot);
// The walks of one pass (a negative result ends the pass), and the pause or
// resume (1 or 0) of each sibling from `first` with everything below it.
int UpdateSoundFadesNotBuilt();
int TrackSoundPositionsNotBuilt();
int RefillSoundBuffersNotBuilt();
int PauseSoundTreeNotBuilt(ObjectNode* first, int flag);
