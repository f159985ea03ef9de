/*
 * Fills the engine's hook table with the sound thread's entry points and wraps its atomic state as
 * a plain byte.
 */
#include "sound/sound_engine_hooks.h"

#include "core/engine_hooks.h"
#include "sound/sound_thread.h"

namespace {

uint8_t SoundThreadStateByte() { return g_soundThreadState.load(); }

}  // namespace

void InstallSoundHooks(EngineHooks& h) {
    h.StartSoundEngine = StartSoundEngine;
    h.SoundThreadState = SoundThreadStateByte;
    h.WakeSoundThread = WakeSoundThread;
    h.StepVirtualClock = StepVirtualClockWithSound;
}
