#include "sound/sound_engine_hooks.h"

#include "core/engine_hooks.h"

namespace {

// Silent: every start-up starts the sound engine; a game runs without sound
// until it is built. 255: the sound thread never started.
int StartSoundEngineNotBuilt() { return 0; }
uint8_t SoundThreadStateNotBuilt() { return 255; }

}  // namespace

void InstallSoundHooks(EngineHooks& h) {
    h.StartSoundEngine = StartSoundEngineNotBuilt;
    h.SoundThreadState = SoundThreadStateNotBuilt;
}
