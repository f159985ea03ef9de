// The layer record: one image (or group image) with its placement and look.
// Shared by reference count between nodes.
#pragma once
#include <cstdint>

struct Rect64 {
    int64_t left, top, right, bottom;
};

struct CGRecord {
    int64_t mRefCount;
    // Size of the image and of the allocated buffer, in pixels.
    int32_t mWidth, mHeight;
    int32_t mBufferWidth, mBufferHeight;
    uint8_t* mPixels;  // B,G,R,A rows; width * 4 * (height + 1) + 4 bytes
    uint64_t mPixelBytes;
    int32_t mOpacity;             // 0-256
    int32_t mTransitionProgress;  // 0-256
    uint8_t mVisible;
    int32_t mScaleX, mScaleY;     // 10000 = 100 %
    // Two colour settings: saturation (128 neutral) and tone (0x808080 neutral).
    int32_t mSaturation[2];
    uint32_t mTone[2];
    char mPath[261];
    char mPath2[261];
    uint8_t mDirty;
    uint8_t mFullRedraw;
    Rect64 mDirtyRect;
    Rect64 mUpdateRect;
};
