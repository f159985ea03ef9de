// The sound commands: 89 makes and drives a channel or group, 90 deletes
// channels, 91 reads one property of a channel into a variable. They run
// on the frame thread and talk to the sound thread through the ring.
#pragma once
#include <cstdint>

#include "core/types/sound_channel.h"

uint8_t CmdSoundChannel();  // 89
uint8_t CmdSoundDelete();   // 90
uint8_t CmdSoundQuery();    // 91

// The sample at the play cursor, as a level: |byte - 128| for 8 bits,
// |sample| for 16; -1 when there is none to read. The right level takes the
// second sample of a stereo frame and the only one of a mono frame.
int32_t GetSoundLevel(SoundChannel* channel);
int32_t GetSoundLevelRight(SoundChannel* channel);
