// Multi-frame JPEG containers shown in image layers.
//
// A container is one file: a 32-byte header (frame count at 8, alpha flag at
// 12, three free header values at 16, 20, 24), the frames' colour-JPEG
// offsets, colour lengths and alpha lengths (n signed 32-bit values each),
// then the JPEG data, each frame's alpha JPEG right after its colour JPEG.
// Every JPEG is stored scrambled by JpegFrameMask and unscrambled at load.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

struct ObjectNode;

constexpr size_t kJpegFrameHeaderBytes = 32;

struct JpegFrameSet {
    int32_t mFrameCount;
    int32_t mAlphaFlag;       // 1: every frame has an alpha JPEG
    int32_t mHeader[3];       // header values 1-3
    uint8_t* mData;           // the whole file (malloc'ed, owned)
    size_t mSize;
    const uint8_t* mOffsets;  // into mData: n offsets, n colour lengths, n alpha lengths
    const uint8_t* mColourLengths;
    const uint8_t* mAlphaLengths;
};

// The mask of the byte at `pos` of one stored JPEG (counted from 0 for each
// JPEG); a stored byte is the JPEG byte XOR this mask, so the same call
// scrambles and unscrambles.
constexpr uint8_t JpegFrameMask(size_t pos) {
    const uint32_t p = static_cast<uint32_t>(pos);
    return static_cast<uint8_t>((p * 0x9Du + 0x4Bu) ^ (p >> 8) ^ (p >> 16));
}
void ScrambleJpegFrameBytes(std::span<uint8_t> bytes);

// Checks a container's header and tables against its size: a negative
// count, a table or JPEG outside the data, or two JPEGs that overlap make it
// unusable. True when every frame's bytes lie inside the data.
bool CheckJpegFrameTables(std::span<const uint8_t> data);

// Frame i's colour and alpha JPEG (the alpha one empty when it has none);
// the set's tables were checked when it was made. False for a frame outside
// the set.
bool JpegFrameColour(const JpegFrameSet& set, int32_t frame, std::span<const uint8_t>& out);
bool JpegFrameAlpha(const JpegFrameSet& set, int32_t frame, std::span<const uint8_t>& out);

// A set over a whole container file, unscrambled in place; it owns `data`
// (malloc'ed) from then on. Null, and `data` still the caller's, when the
// tables are damaged or no memory is left.
JpegFrameSet* MakeJpegFrameSet(uint8_t* data, size_t size);
// Loads the container at `path` (a resolved resource path) into the layer's
// record: 0, or -1 after the fatal report (104010 for a file that cannot be
// read or is damaged). A damaged container leaves the layer's previous set.
int LoadJpegFrameSet(ObjectNode* node, const char* path);
// Shows frame `frame` (clamped into the set) in the layer; nothing without a
// set or frames.
void ShowJpegFrame(ObjectNode* node, int32_t frame);
// 0, -1 (buffer failure, reported) or -2 (the library rejected the data;
// silent, the layer keeps what it had).
int DecodeJpegFrameColour(std::span<const uint8_t> data, ObjectNode* node);
void DecodeJpegFrameAlpha(std::span<const uint8_t> data, ObjectNode* node);
// Reallocates (or allocates) a pixel buffer for width x height; null after
// the report (size message and 100010, or 104030).
uint8_t* AllocJpegFrameBuffer(uint8_t* buffer, int32_t width, int32_t height);
// Frees a set with its data (the layer code's hook).
void FreeJpegFrameSet(JpegFrameSet* set);
