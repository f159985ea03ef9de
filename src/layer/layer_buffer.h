// Pixel buffers of layer records: the one allocation rule (w * 4 * (h + 1) + 4
// bytes, at most CG_MAX_WIDTH wide) with its messages and reports.
#pragma once
#include <cstddef>
#include <cstdint>

struct CGRecord;

// Largest buffer made for one image. Heights have no limit of their own, but a
// size no image could use is refused like a width that is too large.
constexpr uint64_t kCgMaxBufferBytes = uint64_t{1} << 31;

// Reallocates `buffer` (or allocates it when null) for w x h pixels. On
// success `buffer` is the new block and true is returned; its contents are
// kept up to the smaller size and nothing is cleared. On failure `buffer` is
// untouched (still valid) and false is returned after the fatal report: a
// width above CG_MAX_WIDTH, a negative size or a size above kCgMaxBufferBytes
// shows the size message and reports 100010; no memory reports 104030.
bool ReallocCGBuffer(uint8_t*& buffer, int64_t width, int64_t height);
// The report of a pixel buffer that could not be had (the trace text and
// 104030, fatal), for work buffers made outside ReallocCGBuffer.
void ReportCGMemoryFailure(int32_t width, int32_t height);

// Clears w * 4 * h bytes (the spare row is left as it is).
void ClearCGPixels(uint8_t* buffer, int32_t width, int32_t height);
// Fills w x h pixels with one 32-bit B,G,R,A word (little-endian in memory).
void FillCGPixels(uint8_t* buffer, int32_t width, int32_t height, uint32_t pixel);

// Frees the tone cache and points mPixels back at mImage.
void DropToneCache(CGRecord* cg);
// Frees both buffers and clears the three pixel pointers.
void FreeCGPixels(CGRecord* cg);
// Installs a new image: the old image and tone copy are freed, the record
// owns `pixels` (width x height, also its buffer size) and shows it, and the
// next composition tones it again.
void ReplaceCGPixels(CGRecord* cg, uint8_t* pixels, int32_t width, int32_t height);
