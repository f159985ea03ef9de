// Blit clipping and the transition weights of composition.
#include <algorithm>

#include "core/types/cg_record.h"
#include "layer/compose.h"
#include "pixel/pixel_tables.h"

namespace {

struct Axis {
    uint8_t overlapCase;
    int32_t offset, dst, size;
};

// Positions beyond any image are all alike; limiting them keeps the sums
// below from overflowing.
constexpr int64_t kFar = int64_t{1} << 40;
int64_t Limit(int64_t v) { return v < -kFar ? -kFar : (v > kFar ? kFar : v); }

// One axis: the four overlap cases, worked out in 64 bits. Only a real
// overlap is cut to 32 bits, so a box far outside never wraps into view.
Axis ClipAxis(int64_t src, int32_t srcSize, int64_t clip, int32_t clipSize) {
    src = Limit(src);
    clip = Limit(clip);
    uint8_t c = 0;
    if (src < clip) c = 2;
    if (src + srcSize > clip + clipSize) c |= 1;
    int64_t size = 0, dst = src, offset = 0;
    switch (c) {
        case 0: size = srcSize; break;
        case 1: size = clip + clipSize - src; break;
        case 2: size = src + srcSize - clip; dst = clip; offset = clip - src; break;
        default: size = clipSize; dst = clip; offset = clip - src; break;
    }
    if (size <= 0 || size > INT32_MAX) return Axis{c, 0, 0, 0};
    return Axis{c, static_cast<int32_t>(offset), static_cast<int32_t>(dst), static_cast<int32_t>(size)};
}

}  // namespace

void ClipBlitRect(BlitRect& r) {
    const Axis x = ClipAxis(r.mSrcX, r.mSrcWidth, r.mClipX, r.mClipWidth);
    const Axis y = ClipAxis(r.mSrcY, r.mSrcHeight, r.mClipY, r.mClipHeight);
    r.mCaseX = x.overlapCase;
    r.mCaseY = y.overlapCase;
    r.mOffsetX = x.offset;
    r.mOffsetY = y.offset;
    r.mDstX = x.dst;
    r.mDstY = y.dst;
    r.mWidth = x.size;
    r.mHeight = y.size;
}

void BuildTransitionWeights(const CGRecord* layer) {
    const int64_t o = std::clamp<int64_t>(layer->mOpacity, 0, 256);
    const int64_t p = layer->mProgress, v = layer->mVague;
    for (int k = 0; k < 256; ++k) {
        int64_t w;
        if (v == 256) {
            w = k >= 256 - p ? 256 : 0;
        } else {
            // No lower bound is needed for drawing (weights of 1 or less leave
            // the pixel); the floor only keeps the value inside 32 bits.
            const int64_t e = ((v >> 1) * p) + p - 128 * v + ((k * v) >> 1);
            w = std::max<int64_t>(std::min<int64_t>(e, 255), -(int64_t{1} << 30)) + 1;
        }
        g_transitionWeights[k] = static_cast<int32_t>((w * o) >> 8);
    }
}
