// The frame limiter: sleeps the rest of each frame period (16.16 fixed
// point, so the fraction of a millisecond carries), decides whether the next
// frame skips drawing, and feeds elapsed time to the E-mote players.
#pragma once
#include <cstdint>

// 1 when the next frame shall skip composing and painting.
uint8_t PaceFrame();
// Stores a frame rate; rates below 1 are refused (the previous rate stays).
void SetFrameRate(int32_t framesPerSecond);
