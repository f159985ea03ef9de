// GIF files: every frame is decoded into an indexed frame record kept on the
// layer record; the first frame becomes the record's B, G, R, A image.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/byte_reader.h"
#include "resource/image_decoders.h"

struct CGRecord;

constexpr int32_t kGifMaxFrames = 8192;
constexpr uint16_t kLzwNone = 4098;  // no previous code; an empty table entry
constexpr int kLzwTableSize = 4096;

// One frame, in file order. The indexes (width x height bytes, rows
// top-down, de-interlaced) follow the record in the same block.
struct GifFrame {
    int32_t mLeft, mTop, mWidth, mHeight;
    int32_t mDisposal;          // 0..7
    int32_t mTransparent;       // 0/1
    int32_t mDelay;             // hundredths of a second
    int32_t mTransparentIndex;
    int32_t mLoopCount;
    uint8_t mColours[256 * 3];  // R, G, B of the table in force
};

inline uint8_t* GifFrameIndexes(GifFrame* frame) { return reinterpret_cast<uint8_t*>(frame + 1); }
inline const uint8_t* GifFrameIndexes(const GifFrame* frame) { return reinterpret_cast<const uint8_t*>(frame + 1); }

struct GifFrameTable {
    GifFrame* mFrames[kGifMaxFrames];
    int32_t mCount;  // frames kept by the last decode into this table
};

// The LZW decoder of one frame's data.
struct GifLzwState {
    int32_t mMinCodeSize;
    int32_t mClear, mEnd;
    int32_t mCounter;
    int32_t mCodeWidth, mWidthLimit;
    int32_t mPrevious;
    uint16_t mPrefix[kLzwTableSize];
    uint8_t mLast[kLzwTableSize];
    uint8_t mPending[kLzwTableSize];  // bytes carried to the next row; top = next out
    int32_t mPendingCount;
    uint32_t mBits;
    int32_t mBitCount;
    // The sub-block reader over the file.
    core::ByteReader* mFile;
    uint8_t mBlock[255];
    int32_t mBlockSize, mBlockPos;
    uint8_t mEndOfData;  // the zero-length block was read; every byte is now 0
};

// Sets up the decoder for data starting at the file's position (right after
// the minimum code size byte).
void InitGifLzw(GifLzwState& state, int32_t minCodeSize, core::ByteReader& file);
// Decodes one row of `count` indexes into destination.
void DecodeGifLzwRow(GifLzwState& state, uint8_t* destination, int32_t count);
// The first byte of the string of a code.
uint8_t FollowLzwChain(const uint16_t* prefix, int32_t code, int32_t clear);
// Reads the rest of the frame's data sub-blocks, up to the zero-length block.
void SkipGifLzwData(GifLzwState& state);

// Frees the table and every frame in it; null is ignored.
void FreeGifFrames(GifFrameTable* table);
