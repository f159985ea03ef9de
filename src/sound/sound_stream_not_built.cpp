// Stand-ins for buffer streaming, fades and levels, which are not built yet.
// They are silent on purpose: the sound thread calls them every pass and for
// every request, and a game must go on without sound rather than stop at a
// report.
#include "sound/sound_stream.h"

int DoSoundNothing(int) { return 0; }

int SoundRequestNotBuilt(int) { return 0; }

int UpdateSoundFades() { return 0; }
int TrackSoundPositions() { return 0; }
int RefillSoundBuffers() { return 0; }
int PauseSoundTree(ObjectNode*, int) { return 0; }
