// Test-only controls of the null audio device.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/audio.h"

namespace plat {

// The next opens of the null device give this result (Ok: open normally).
void SetNullAudioOpenResult(AudioOpenResult result);
// While held, an open of the null device blocks (a driver that hangs);
// releasing lets a blocked open go on.
void HoldNullAudioOpen(bool hold);
// True while an open is blocked on the hold.
bool NullAudioOpenHeld();
// Mixed output is kept from now on (interleaved stereo); Take hands it over
// and clears it. Stopping forgets it.
void StartNullAudioCapture();
std::vector<int16_t> TakeNullAudioCapture();
void StopNullAudioCapture();

}  // namespace plat
