// A sound channel of the sound tree.
#pragma once
#include <cstdint>

struct SoundChannel {
    int32_t mState;
};
