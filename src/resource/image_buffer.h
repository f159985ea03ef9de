// The pixel buffer of decoded images and the transparent-key rule.
//
// A buffer for w x h pixels holds w * 4 * (h + 1) + 4 bytes (rows of B, G, R,
// A, top-down, plus one spare row and four spare bytes for the row kernels).
// Buffers come from malloc and are freed with free.
#pragma once
#include <cstdint>

struct CGRecord;

// Widest and tallest image a decoder accepts.
constexpr int32_t kImageMaxSide = 8192;

// Given to every pixel whose alpha byte is 0, after every decode:
// B = G = R = 128, A = 0.
extern uint32_t g_transparentKeyColor;

// Reallocates `existing` (or allocates when null) for width x height pixels
// and clears the w * 4 * h image bytes. On failure reports (a width above the
// limit or negative sizes: the size box and 100010; no memory: 104030 naming
// the path, or 100010 without one, both fatal) and returns null; `existing`
// is then left as it was.
uint8_t* AllocImageBuffer(uint8_t* existing, int32_t width, int32_t height, const char* path);

// Allocates the record's image for width x height and, only once it exists,
// makes it the record's image and pixels and sets the size. Null on failure
// (reported), with the record unchanged.
uint8_t* InstallImageBuffer(CGRecord& target, int32_t width, int32_t height, const char* path);

// Every pixel of mPixels with alpha 0 becomes g_transparentKeyColor. A record
// without pixels or with a negative size is left alone.
void ApplyTransparentKeyColor(CGRecord& target);
