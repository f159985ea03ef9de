// The layer record: one image (a layer's, a group's composed image or a
// window's screen image) with where and how it is drawn. Several nodes may
// hold one record; it is freed with its last holder.
//
// Pixels are 32-bit B, G, R, A, rows top-down, mWidth * 4 bytes each with no
// gap. A buffer for w x h pixels has w * 4 * (h + 1) + 4 bytes: one spare row
// and 4 spare bytes that row kernels may touch. Only w * 4 * h are cleared.
// Pixel buffers are plain heap blocks (malloc/realloc, freed with free), so a
// decoder can hand its buffer to a record as it is.
#pragma once
#include <cstddef>
#include <cstdint>

// Widest image a buffer is made for, in pixels.
constexpr int32_t CG_MAX_WIDTH = 8192;
// Size of the two path buffers of a record, terminator included.
constexpr size_t CG_NAME_MAX = 261;
// Largest tile grid of the GPU path (31 x 31 fits in mTiles).
constexpr int kCgMaxTiles = 256;

// Attachments owned by other subsystems; the record only holds them.
struct GifFrameTable;   // frames of an animated GIF
struct JpegFrameSet;    // a multi-frame JPEG container shown in a layer
struct CgTexture;       // one texture tile of the GPU path
struct EmotePlayer;     // an animation player hosted by the layer

// An inclusive rectangle: x0, y0, x1, y1.
struct Rect64 {
    int64_t x0, y0, x1, y1;
};

struct CGRecord {
    uint8_t mWindowSet;      // nonzero while this group is shown by a window
    int32_t mStartCount;     // fresh starts of mDirtyRect this frame
    Rect64 mUpdateRect;      // inclusive: area repainted this frame
    Rect64 mDirtyRect;       // inclusive, own pixels: area to recompose
    uint8_t mDirty;          // 1 while mDirtyRect holds this frame's area
    uint8_t mFullRedraw;     // 1: the next update rectangle is the whole image
    char mRulePath[CG_NAME_MAX];  // rule layer of a masked transition; "" = none
    int64_t mRefCount;       // nodes holding this record
    int64_t mKey1, mKey2;    // free script values, searchable
    int64_t mX, mY;          // top-left in pixels, relative to the parent's image
    int32_t mSaturation;     // 0..256, 128 neutral
    int32_t mTone;           // 0xRRGGBB, 0x808080 neutral
    int32_t mWidth, mHeight; // image size in pixels
    int16_t mOpacity;        // 0..256, 256 opaque
    int16_t mProgress;       // rule transition 0..256, 256 fully shown
    int16_t mVague;          // rule softness; 256 = hard edge
    uint8_t mAlpha;          // 1: composition uses each pixel's alpha byte
    uint8_t mBlend;          // blend mode 0..18
    uint8_t mVisible;
    uint8_t mBusy;           // 1 while a decode for this record is in flight
    uint8_t* mPixels;        // what is drawn: mImage, or mToneCache while toned
    uint8_t* mImage;         // owned pixel buffer
    uint8_t* mToneCache;     // owned: mImage after tone and saturation; null when not built
    int32_t mBufWidth, mBufHeight;  // size the buffer was allocated for
    uint8_t mChanged;        // something inside this group changed since the last paint
    uint8_t mKeepBuffer;     // a shrinking resize keeps the buffer
    GifFrameTable* mGifFrames;    // owned; null when none
    JpegFrameSet* mJpegFrames;    // owned; null when none

    // GPU path: kept, copied and saved even while that path is off.
    uint8_t mTexState;       // 0 CPU only, 1 drawn from textures, 2 animation-player host
    uint8_t mTexMode;        // upload mode, kept for re-uploads
    uint8_t mTileCols, mTileRows;  // at most 31 each
    int32_t mTexMaxWidth, mTexMaxHeight;
    int32_t mTileWidths[32];
    int32_t mTileHeights[32];
    int64_t mX100, mY100;    // position in hundredths of a pixel
    int64_t mScaleX, mScaleY;  // 10000 = 100 %
    int64_t mPivotX, mPivotY;
    int64_t mEmoteX, mEmoteY;  // drawing offset of the hosted player
    int64_t mSpareValue;     // script value; drives nothing
    float mRotX, mRotY, mRotZ;  // hundredths of a degree: yaw, pitch, roll
    int32_t mSpareSaturation;   // 0..256, default 128; drives nothing
    int32_t mSpareTone;         // 0..0x1000000, default 0x808080; drives nothing
    uint8_t mSpareFlag;
    char mSubPath[CG_NAME_MAX];  // second image the GPU path cross-fades into; "" = none
    int16_t mFade;           // cross-fade 0..256 towards mSubPath
    CgTexture* mTiles[kCgMaxTiles];  // tile (r, c) at r * mTileCols + c
    EmotePlayer* mEmote;
};

// Bytes of a buffer for w x h pixels (w * 4 * (h + 1) + 4), in 64 bits.
// False for negative sizes or a size that does not fit size_t.
constexpr bool CgBufferBytes(int64_t width, int64_t height, size_t& bytes) {
    if (width < 0 || height < 0 || width > INT32_MAX || height > INT32_MAX) return false;
    uint64_t b = static_cast<uint64_t>(width) * 4u * (static_cast<uint64_t>(height) + 1u) + 4u;
    if (b > SIZE_MAX) return false;
    bytes = static_cast<size_t>(b);
    return true;
}

// True when the record has pixels to read.
inline bool CgHasPixels(const CGRecord* cg) { return cg && cg->mPixels; }

// The pixel (x, y) of what the record shows, as the word B + 256 G + 65536 R
// + 16777216 A. False (out untouched) for a record without pixels or a place
// outside the image: every pixel query goes through here.
inline bool CgPixelAt(const CGRecord* cg, int64_t x, int64_t y, uint32_t* out) {
    if (!CgHasPixels(cg) || x < 0 || y < 0 || x >= cg->mWidth || y >= cg->mHeight) return false;
    const uint8_t* p = cg->mPixels + (static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) + static_cast<size_t>(x)) * 4;
    *out = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
    return true;
}
