// Stand-ins for buffer streaming, fades and levels, which are not built yet.
// They are silent on purpose: the sound thread calls them every pass and for
// every request, and a game must go on without sound rather than stop at a
// report.
#include "sound/sound_stream.h"

int SoundRequestNotBuilt(int) { return 0; }

int UpdateSoundFadesNotBuilt() { return 0; }
int TrackSoundPositionsNotBuilt() { return 0; }
int RefillSoundBuffersNotBuilt() { return 0; }
int PauseSoundTreeNotBuilt(ObjectNode*, int) { return 0; }
