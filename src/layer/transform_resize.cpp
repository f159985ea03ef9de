// The resize of command 2: five methods into the target's own buffer when it
// already has the size (or keeps a larger one), else into a new image.
#include <cstdlib>
#include <cstring>

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "core/settings.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "pixel/resample.h"
#include "pixel/scalers.h"

namespace {

CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

enum class Into { Same, Kept, New };

}  // namespace

// Reuse is judged on the target's current mWidth and mHeight. The caller learns which case it got
// by comparing the result with t->mImage, as RotateInto does, and hands only a new buffer to
// ReplaceCGPixels.
uint8_t* ResultImageFor(const CGRecord* s, CGRecord* t, bool targetGiven, int32_t w, int32_t h) {
    if (targetGiven && t != s && t->mImage && t->mWidth == w && t->mHeight == h) {
        // The caller is about to overwrite mImage, so a tone copy made from the old pixels would
        // no longer match.
        DropToneCache(t);
        return t->mImage;
    }
    return NewClearedImage(w, h);
}

uint8_t* NewClearedImage(int64_t width, int64_t height) {
    uint8_t* buffer = nullptr;
    // Starting from a null pointer makes this a fresh allocation, which the caller owns until it
    // is given to a record.
    if (!ReallocCGBuffer(buffer, width, height)) return nullptr;
    size_t bytes = 0;
    CgBufferBytes(width, height, bytes);
    std::memset(buffer, 0, bytes);
    return buffer;
}

// Sizes and rectangle arrive in hundredths of a pixel: a width of 15050 gives 150 whole pixels,
// and 99 gives 0, which ends the call with 0 and no image change. A result of -1 means that memory
// ran out.
int ResizeCG(ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
             int32_t height, uint8_t targetGiven, uint8_t method) {
    ObjectNode* node = targetGiven ? target : source;
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(node);
    if (!s || !t) return 0;
    // This marks the layer while the record still has its old size; the call at the end marks it
    // again once the new size is stored.
    MarkLayerDirty(node);
    const int32_t w = width / 100, h = height / 100;
    if (w < 1 || h < 1) return 0;

    // A record read and written at once always gets a new buffer.
    Into into = Into::New;
    uint8_t* out = nullptr;
    if (targetGiven && t != s && t->mImage) {
        if (t->mBufWidth == w && t->mBufHeight == h) {
            into = Into::Same;
        } else if (t->mKeepBuffer == 1 && w < t->mBufWidth && h < t->mBufHeight) {
            into = Into::Kept;
        }
    }
    // The new buffer is obtained before the target record is altered, so a failed allocation
    // leaves its image as it was.
    if (into == Into::New) {
        out = NewClearedImage(w, h);
        if (!out) return -1;
    } else {
        DropToneCache(t);
        out = t->mImage;
    }
    t->mAlpha = s->mAlpha;

    // Rows are mWidth pixels long, whatever the buffer was made for.
    const int32_t sw = s->mWidth, sh = s->mHeight;
    // Methods 10 and 31 take the rectangle and size in whole pixels, 21 and 41 take them in
    // hundredths and so keep the fractions, and 51 ignores the rectangle and scales the whole
    // source.
    switch (method) {
    case 10:
        ScaleNearestThreaded(out, s->mPixels, x0 / 100, y0 / 100, x1 / 100, y1 / 100, sw, sh, w, h);
        break;
    case 21:
        if (g_cpuHasSse && g_allowSse) {
            ScaleBilinearThreaded(out, s->mImage, x0, y0, x1, y1, sw, sh, width, height);
        } else {
            ScaleBilinearSharp(out, s->mImage, x0, y0, x1, y1, sw, sh, width, height);
        }
        break;
    case 31:
        ResizeBicubic(out, s->mImage, x0 / 100, y0 / 100, x1 / 100, y1 / 100, sw, sh, w, h);
        break;
    case 41:
        ResizeSupersampled(out, s->mImage, x0, y0, x1, y1, sw, sh, width, height);
        break;
    case 51:
        if (ResizeLanczos2(out, s->mImage, sw, sh, w, h) < 0) {
            ReportCGMemoryFailure(w, sh);
            // Only a new buffer belongs to this call; in the other two cases out is the target's
            // own image and must stay.
            if (into == Into::New) std::free(out);
            return -1;
        }
        break;
    default:
        // No method: the result is transparent rather than what the buffer held.
        std::memset(out, 0, static_cast<size_t>(w) * 4 * static_cast<size_t>(h));
        break;
    }

    if (into == Into::Same) return 0;
    if (into == Into::New) {
        // The swap waits until the scaler is done, because t may be s and its old pixels were the
        // input.
        ReplaceCGPixels(t, out, w, h);
    } else {
        t->mWidth = t->mBufWidth = w;
        t->mHeight = t->mBufHeight = h;
    }
    MarkLayerDirty(node);
    return 0;
}
