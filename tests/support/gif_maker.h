// Test GIF files: whole files written with giflib's encoder, giflib's own
// decoding of a file's first frame to compare against, and hand-packed LZW
// code streams for the cases an ordinary encoder never writes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/image_makers.h"

namespace support {

struct GifFrameSpec {
    int32_t left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    std::vector<uint32_t> localPalette;  // 0xRRGGBB; empty: none
    std::vector<uint8_t> indexes;        // width * height, rows top-down
    int transparentIndex = -1;           // >= 0: a graphic control block with transparency
    bool control = false;                // a graphic control block even without transparency
    int disposal = 0;
    int delay = 0;
};

struct GifSpec {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> globalPalette;  // 0xRRGGBB; empty: none (sizes round up to a power of 2)
    std::vector<GifFrameSpec> frames;
    // Extensions written before the first frame, each as several sub-blocks.
    std::string comment;  // empty: none
    bool xmp = false;     // an XMP application block with many sub-blocks
    int loopCount = -1;   // >= 0: a loop block
};

Bytes EncodeGif(const GifSpec& spec);

// giflib's decoding of the first frame, placed on the screen by the engine's
// rules (B, G, R, A; screen pixels outside the frame stay 0, the transparent
// index has alpha 0). False when giflib refuses the file.
bool ReferenceDecodeGif(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height, int32_t& frames);

// --- hand-made streams ----------------------------------------------------------
// Packs LZW codes least significant bit first at the widths the decoder
// expects, into data sub-blocks of at most `blockSize` bytes and the
// zero-length block; preceded by the minimum code size byte.
Bytes PackGifCodes(const std::vector<int>& codes, int minCodeSize, int blockSize = 255);
// The codes of an LZW encoding of the indexes that sends one clear code at the
// start and none when the table is full.
std::vector<int> LzwCodesWithoutClear(const std::vector<uint8_t>& indexes, int minCodeSize);
// A file of one frame over the whole screen with the given frame data (the
// packed stream) and a global table of 2^tableBits entries.
Bytes GifWithFrameData(int32_t width, int32_t height, const std::vector<uint32_t>& palette, int tableBits,
                       const Bytes& frameData);

}  // namespace support
