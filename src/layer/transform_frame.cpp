// Cropping a layer image to its visible pixels and growing or shrinking its
// canvas by margins.
#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "pixel/row_kernels.h"
#include "resource/image_buffer.h"

namespace {

// Expects a node whose payload is a CGRecord; a null node gives null.
CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// Bits of the sides argument: 10, for instance, crops top and left and leaves the other two edges
// alone.
constexpr uint8_t kCropTop = 8, kCropBottom = 4, kCropLeft = 2, kCropRight = 1;

// The box of the pixels whose alpha is above the threshold; false when none is.
bool VisibleBox(const CGRecord* s, int8_t threshold, int32_t box[4]) {
    // box holds left, top, right, bottom, all inclusive. It is written only once a visible pixel
    // has been found.
    bool any = false;
    if (!CgHasPixels(s)) return false;
    for (int32_t y = 0; y < s->mHeight; ++y) {
        const uint8_t* row = s->mPixels + static_cast<size_t>(y) * static_cast<size_t>(s->mWidth) * 4;
        for (int32_t x = 0; x < s->mWidth; ++x) {
            // Alpha is the fourth byte. A value equal to the threshold is not visible, so
            // threshold 0 keeps alpha 1 and above.
            if (static_cast<int32_t>(row[x * 4 + 3]) <= threshold) continue;
            if (!any) {
                box[0] = box[2] = x;
                box[1] = box[3] = y;
                any = true;
            }
            box[0] = std::min(box[0], x);
            box[2] = std::max(box[2], x);
            box[1] = std::min(box[1], y);
            box[3] = std::max(box[3], y);
        }
    }
    return any;
}

// An image with nothing to keep becomes one transparent pixel.
int CropToNothing(ObjectNode* node, CGRecord* t) {
    // Allocated before anything is changed, so a failure leaves the target's pixels as they were.
    uint8_t* out = NewClearedImage(1, 1);
    if (!out) return -1;
    std::memcpy(out, &g_transparentKeyColor, 4);
    ReplaceCGPixels(t, out, 1, 1);
    t->mAlpha = 1;
    MarkLayerDirty(node);
    return 0;
}

}  // namespace

int AutoCropCG(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, uint8_t sides, uint8_t threshold) {
    ObjectNode* node = targetGiven ? target : source;
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(node);
    if (!s || !t) return 0;
    // Marked here while the layer still has its old size, and again after its pixels are replaced
    // with the new one.
    MarkLayerDirty(node);
    int32_t box[4] = {-1, -1, -1, -1};
    const bool visible = VisibleBox(s, static_cast<int8_t>(threshold), box);
    // Without a visible pixel a side that is cropped has no edge to stop at.
    if (!visible && (sides & (kCropTop | kCropBottom | kCropLeft | kCropRight))) return CropToNothing(node, t);
    // Sides that are not cropped go back to the image edge. When no side is cropped this replaces
    // all four values, so an image without a visible pixel is copied whole.
    if (!(sides & kCropTop)) box[1] = 0;
    if (!(sides & kCropBottom)) box[3] = s->mHeight - 1;
    if (!(sides & kCropLeft)) box[0] = 0;
    if (!(sides & kCropRight)) box[2] = s->mWidth - 1;
    // Both edges are inclusive, hence the + 1: columns 10 to 29 are 20 wide.
    const int32_t w = box[2] - box[0] + 1, h = box[3] - box[1] + 1;
    if (w < 1 || h < 1 || !CgHasPixels(s)) return CropToNothing(node, t);

    uint8_t* out = ResultImageFor(s, t, targetGiven, w, h);
    if (!out) return -1;
    // Compared before the replacement below, which changes the target's image. When the result is
    // already the target's own buffer, filling it is enough.
    const bool same = out == t->mImage;
    t->mAlpha = s->mAlpha;
    for (int32_t y = 0; y < h; ++y) {
        // Row y of the result starts at column box[0] of source row box[1] + y.
        const uint8_t* from = s->mPixels + (static_cast<size_t>(box[1] + y) * s->mWidth + box[0]) * 4;
        g_rowKernels.RowKernelCopy(out + static_cast<size_t>(y) * w * 4, from, static_cast<size_t>(w) * 4);
    }
    // Comes after the copy, because with one node as source and target the rows are read from the
    // image being replaced.
    if (!same) {
        ReplaceCGPixels(t, out, w, h);
        MarkLayerDirty(node);
    }
    return 0;
}

// The inclusive rectangle is in source coordinates and may reach outside the source. Canvas pixels
// without a source pixel are not written, so the caller fills the canvas first.
void CopyIntoCanvas(uint8_t* destination, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                    int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight) {
    if (!destination || !source) return;
    const int64_t firstX = std::max<int64_t>(x0, 0), firstY = std::max<int64_t>(y0, 0);
    const int64_t lastX = std::min<int64_t>(sourceWidth - 1, x1), lastY = std::min<int64_t>(sourceHeight - 1, y1);
    // A negative start becomes an offset in the canvas: x0 = -3 reads from source column 0 and
    // writes from column 3, while x0 = 5 reads from column 5 and writes from column 0.
    const int64_t toX = std::max<int64_t>(-x0, 0), toY = std::max<int64_t>(-y0, 0);
    // Example: a source 10 wide with left -2 and right 4 gives x0 = 2, x1 = 13 and a canvas of 12;
    // columns = min(9 - 2 + 1, 12) = 8.
    const int64_t columns = std::min(lastX - firstX + 1, destinationWidth - toX);
    const int64_t rows = std::min(lastY - firstY + 1, destinationHeight - toY);
    if (columns < 1 || rows < 1) return;
    for (int64_t r = 0; r < rows; ++r) {
        g_rowKernels.RowKernelCopy(destination + static_cast<size_t>((toY + r) * destinationWidth + toX) * 4,
                                   source + static_cast<size_t>((firstY + r) * sourceWidth + firstX) * 4,
                                   static_cast<size_t>(columns) * 4);
    }
}

int ResizeCanvasCG(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, int32_t left, int32_t right,
                   int32_t top, int32_t bottom) {
    ObjectNode* node = targetGiven ? target : source;
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(node);
    if (!s || !t) return 0;
    MarkLayerDirty(node);
    // Positive margins grow a side and negative ones cut it. The sums are 64-bit so that extreme
    // margins cannot overflow before the size check.
    const int64_t w = int64_t{left} + s->mWidth + right, h = int64_t{top} + s->mHeight + bottom;
    if (w <= 0 || h <= 0) {
        ShowMessageBox("", Sj(u8"リサイズ後のサイズが不正です。"));
        return -1;
    }
    uint8_t* out = NewClearedImage(w, h);
    if (!out) return -1;
    // Gives the added margins their transparent pixels, since the copy below writes only where the
    // source lands.
    g_rowKernels.RowKernelFill32(out, static_cast<size_t>(w) * 4 * static_cast<size_t>(h), g_transparentKeyColor);
    // Any growing side brings in transparent pixels, so per-pixel alpha is needed; pure cutting
    // keeps the source's flag.
    const uint8_t alpha = left > 0 || right > 0 || top > 0 || bottom > 0 ? 1 : s->mAlpha;
    // The margins are negated to express the canvas as a rectangle in source coordinates: a left
    // margin of 3 starts it at column -3.
    CopyIntoCanvas(out, s->mPixels, -int64_t{left}, -int64_t{top}, int64_t{right} + s->mWidth - 1,
                   int64_t{bottom} + s->mHeight - 1, s->mWidth,
                   s->mHeight, static_cast<int32_t>(w), static_cast<int32_t>(h));
    // Done only after the copy, as source and target may be the same record.
    ReplaceCGPixels(t, out, static_cast<int32_t>(w), static_cast<int32_t>(h));
    t->mAlpha = alpha;
    MarkLayerDirty(node);
    return 0;
}
