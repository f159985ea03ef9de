// Rotation of an image about its centre by whole degrees, keeping its size:
// 16.16 fixed-point source positions stepped along each output row between
// per-row limits from the rotated corners. Buffers are width x height
// pixels of 32-bit B, G, R, A with no gap; destination and source differ.
#pragma once
#include <cstdint>

// The angle as the routines use it: the remainder modulo 360, a negative
// one turned the same way as its positive equivalent (0..359).
int32_t NormalisedAngle(int32_t angle);

// Nearest samples, 0 where the rotated image does not reach.
void RotateNearestFilled(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle);
// Nearest samples written only where they fall inside the image; every
// other destination pixel keeps its content.
void RotateNearestSpans(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle);
// Bilinear samples for the general angles, nearest for multiples of 90.
void RotateBilinearPixels(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle);
