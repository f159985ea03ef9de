// Combining two layer images in place over the part where the source, placed
// with its top-left at (x, y), overlaps the destination.
#include <algorithm>
#include <cstring>

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/compose.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "pixel/row_kernels.h"

namespace {

// The cast is unchecked, so the node must carry a CGRecord. A null node gives null, which the
// operations below answer with 0.
CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// The overlap of a source of sw x sh at (x, y) with the destination: the
// first source pixel, the first destination pixel and the size.
struct Overlap {
    // For a source placed at x = -10 the overlap begins at source column 10 and destination column
    // 0.
    int32_t sx, sy, dx, dy, cw, ch;
    bool Empty() const { return cw < 1 || ch < 1; }
};

// Negative image sizes count as 0.
Overlap Clip(const CGRecord* source, const CGRecord* destination, int32_t x, int32_t y) {
    BlitRect r{};
    r.mSrcX = x;
    r.mSrcY = y;
    r.mSrcWidth = std::max(source->mWidth, 0);
    r.mSrcHeight = std::max(source->mHeight, 0);
    r.mClipWidth = std::max(destination->mWidth, 0);
    r.mClipHeight = std::max(destination->mHeight, 0);
    ClipBlitRect(r);
    return {r.mOffsetX, r.mOffsetY, r.mDstX, r.mDstY, r.mWidth, r.mHeight};
}

// Rows are packed at mWidth * 4 bytes. The casts come before the multiplication so that large
// images do not overflow 32 bits; x and y must not be negative.
uint8_t* RowOf(uint8_t* pixels, const CGRecord* cg, int32_t x, int32_t y) {
    return pixels + (static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) + static_cast<size_t>(x)) * 4;
}
const uint8_t* RowOf(const uint8_t* pixels, const CGRecord* cg, int32_t x, int32_t y) {
    return pixels + (static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) + static_cast<size_t>(x)) * 4;
}

// The destination's own image, written where composition reads it from.
uint8_t* Written(CGRecord* cg) {
    // The cache is a toned copy of the old image. If it stayed, composition would go on drawing
    // from it and miss the new pixels.
    DropToneCache(cg);
    return cg->mImage;
}

// Runs `row(destinationRow, sourceRow, bytes)` over the overlap.
template <class Row>
void EachRow(CGRecord* s, CGRecord* d, int32_t x, int32_t y, Row row) {
    // The source is read through mPixels, with its tone and saturation applied, while the
    // destination is changed in its untoned mImage.
    if (!CgHasPixels(s) || !d->mImage) return;
    const Overlap o = Clip(s, d, x, y);
    if (o.Empty()) return;
    uint8_t* out = Written(d);
    // The source pointer is fetched inside the loop, after Written, because dropping the cache can
    // change mPixels when both nodes share a record.
    for (int32_t r = 0; r < o.ch; ++r)
        row(RowOf(out, d, o.dx, o.dy + r), RowOf(static_cast<const uint8_t*>(s->mPixels), s, o.sx, o.sy + r),
            static_cast<size_t>(o.cw) * 4);
}

// The masks: each destination pixel compared with its source pixel as one word.
int Mask(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y, bool keepEqual) {
    CGRecord* s = RecordOf(source);
    CGRecord* d = RecordOf(destination);
    if (!s || !d) return 0;
    // Set before the overlap is known, so it holds even when no pixel is touched.
    d->mAlpha = 1;
    EachRow(s, d, x, y, [keepEqual](uint8_t* dst, const uint8_t* src, size_t bytes) {
        for (size_t i = 0; i < bytes; i += 4) {
            uint32_t a, b;
            std::memcpy(&a, dst + i, 4);
            std::memcpy(&b, src + i, 4);
            // Alpha is part of the word, so equal colours with different alpha count as different.
            // Pixels that fail become 0 in all four bytes; those outside the overlap keep their
            // value.
            const uint32_t v = keepEqual ? (a == b ? a : 0) : (a == b ? 0 : b);
            std::memcpy(dst + i, &v, 4);
        }
    });
    return 0;
}

}  // namespace

int CompositeAlphaCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y) {
    CGRecord* s = RecordOf(source);
    CGRecord* d = RecordOf(destination);
    // A fully transparent source returns before the destination's alpha flag or tone cache is
    // touched.
    if (!s || !d || s->mOpacity == 0) return 0;
    d->mAlpha = 1;
    const int32_t opacity = s->mOpacity;
    EachRow(s, d, x, y, [opacity](uint8_t* dst, const uint8_t* src, size_t bytes) {
        // 256 is full opacity and takes the kernel without an opacity factor.
        if (opacity == 256) {
            g_rowKernels.RowKernelCompositeAlpha(dst, src, bytes);
        } else {
            g_rowKernels.RowKernelCompositeAlphaOpacity(dst, src, opacity, bytes);
        }
    });
    return 0;
}

int CompositeScaledAlphaCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y) {
    CGRecord* s = RecordOf(source);
    CGRecord* d = RecordOf(destination);
    if (!s || !d) return 0;
    d->mAlpha = 1;
    // k is the destination's own opacity. Unlike in CompositeAlphaCG, a source opacity of 0 does
    // not return early; the rows still go through the kernel with k.
    const int32_t opacity = s->mOpacity, k = d->mOpacity;
    EachRow(s, d, x, y, [opacity, k](uint8_t* dst, const uint8_t* src, size_t bytes) {
        if (opacity == 256) {
            g_rowKernels.RowKernelCompositeScaledAlpha(dst, src, k, bytes);
        } else {
            g_rowKernels.RowKernelCompositeScaledAlphaOpacity(dst, src, k, opacity, bytes);
        }
    });
    return 0;
}

int MixCG(ObjectNode* first, ObjectNode* second, ObjectNode* destination, int32_t x, int32_t y, int32_t weight) {
    CGRecord* a = RecordOf(first);
    CGRecord* b = RecordOf(second);
    CGRecord* d = RecordOf(destination);
    if (!a || !b || !d) return 0;
    d->mAlpha = 1;
    // Maps 0 to 255 onto 1 to 256, so the top weight becomes a full 256; 127 becomes 128. Larger
    // weights are held at 256.
    const int32_t w = weight < 256 ? weight + 1 : 256;
    // EachRow handles only one source, so its checks are repeated here for both.
    if (!CgHasPixels(a) || !CgHasPixels(b) || !d->mImage) return 0;
    Overlap o = Clip(a, d, x, y);
    // The second image is read at the first one's offsets: only as far as it reaches.
    o.cw = std::min(o.cw, b->mWidth - o.sx);
    // Example: with o.sy = 20 and a second image 60 high, at most 40 rows remain. If it ends
    // before o.sy the size turns negative, which the Empty test below catches.
    o.ch = std::min(o.ch, b->mHeight - o.sy);
    if (o.Empty()) return 0;
    uint8_t* out = Written(d);
    for (int32_t r = 0; r < o.ch; ++r) {
        // Both sources use the same offsets, but each row address is computed with that image's
        // own width.
        g_rowKernels.RowKernelLerpInto(RowOf(out, d, o.dx, o.dy + r),
                                       RowOf(static_cast<const uint8_t*>(a->mPixels), a, o.sx, o.sy + r),
                                       RowOf(static_cast<const uint8_t*>(b->mPixels), b, o.sx, o.sy + r), w,
                                       static_cast<size_t>(o.cw) * 4);
    }
    return 0;
}

// Keeps the source pixel where the images differ and clears the destination where they match.
int DiffMaskCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y) {
    return Mask(source, destination, x, y, false);
}

// Keeps the destination pixel where both match and clears it elsewhere.
int EqualMaskCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y) {
    return Mask(source, destination, x, y, true);
}
