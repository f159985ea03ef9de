// Tone and saturation: two per-pixel colour operations, and the toned copy of
// a layer that composition draws from.
#pragma once
#include <cstdint>

struct CGRecord;

constexpr int32_t kNeutralTone = 0x808080;
constexpr int32_t kNeutralSaturation = 128;

// Source pixel (x, y) of the inclusive rectangle goes to destination pixel
// (x - x0, y - y0); rows are stepped by the given widths. The part of the
// rectangle outside either image is left out. Alpha is copied unchanged.
// Destination and source may be the same buffer with the same geometry.
//
// Tone 0xRRGGBB pulls each channel towards white (channel above 0x80) or
// black (below 0x80); 0x808080 changes nothing.
void ApplyTone(uint8_t* dst, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t srcWidth,
               int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, uint32_t tone);
// Saturation 0..256 (values outside are taken as the nearest end): below 128
// towards the pixel's grey, above away from it with the hue kept; 128 changes
// nothing.
void ApplySaturation(uint8_t* dst, const uint8_t* src, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                     int32_t srcWidth, int32_t srcHeight, int32_t dstWidth, int32_t dstHeight, int32_t saturation);

// The 256-entry table of one tone channel: T[v] = (((255 - v) * up) >> 7) -
// ((v * down) >> 7); a channel value v becomes v + T[v].
void BuildToneTable(int channel, int32_t table[256]);

// Points mPixels at what composition draws: mImage when tone and saturation
// are neutral, else mToneCache rebuilt from mImage. 0, or -1 after the fatal
// report of a failed allocation.
int UpdateToneCache(CGRecord* record);
