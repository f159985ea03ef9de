// One engine frame: movie, input, script passes, composition, pacing and
// painting, in a fixed order.
#pragma once
#include <cstdint>

// Nonzero ends the program.
uint8_t RunFrame();

// The frame's steps in order; a step gives kFrameGoOn or the frame's result.
constexpr int kFrameGoOn = -1;
struct FrameStep {
    const char* name;
    int (*run)();
};
constexpr int kFrameStepCount = 16;
extern const FrameStep kFrameSteps[kFrameStepCount];

// The frame of a movie playing into a layer at `elapsed` milliseconds.
int32_t TheoraFrameAt(uint32_t elapsedMs);
