/*
 * Allocates, fills and releases the pixel memory of a CGRecord. mImage and mToneCache are owned
 * heap blocks, while mPixels only aliases one of them and must be reset when its block is freed or
 * moved. Resizing in place therefore takes ReallocCGBuffer, then DropToneCache; a finished buffer
 * goes in through ReplaceCGPixels.
 */
#include "layer/layer_buffer.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/utilities.h"

void ReportCGMemoryFailure(int32_t width, int32_t height) {
    DebugTrace("", Sj(u8"メモリ確保エラーです。[%s](%d, %d)"), "", width, height);
    ReportError(104030, 1, "");
}

bool ReallocCGBuffer(uint8_t*& buffer, int64_t width, int64_t height) {
    size_t bytes = 0;
    if (width > CG_MAX_WIDTH || !CgBufferBytes(width, height, bytes) || bytes > kCgMaxBufferBytes) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportErrorCode(100010, 1);
        return false;
    }
    // The result stays in a separate pointer because a failed realloc leaves the old block
    // allocated and still owned by the caller.
    void* block = std::realloc(buffer, bytes);
    if (!block) {
        ReportCGMemoryFailure(static_cast<int32_t>(width), static_cast<int32_t>(height));
        return false;
    }
    buffer = static_cast<uint8_t*>(block);
    return true;
}

void ClearCGPixels(uint8_t* buffer, int32_t width, int32_t height) {
    if (!buffer || width <= 0 || height <= 0) return;
    g_zeroFill(buffer, static_cast<size_t>(width) * 4u * static_cast<size_t>(height));
}

void FillCGPixels(uint8_t* buffer, int32_t width, int32_t height, uint32_t pixel) {
    if (!buffer || width <= 0 || height <= 0) return;
    // Shifting fixes the byte order on any host: 0xFF000000 is stored as 00 00 00 FF, opaque
    // black.
    const uint8_t bytes[4] = {static_cast<uint8_t>(pixel), static_cast<uint8_t>(pixel >> 8),
                              static_cast<uint8_t>(pixel >> 16), static_cast<uint8_t>(pixel >> 24)};
    size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) std::memcpy(buffer + i * 4, bytes, 4);
}

void DropToneCache(CGRecord* cg) {
    if (!cg) return;
    std::free(cg->mToneCache);
    cg->mToneCache = nullptr;
    // Also picks up the new address after mImage was reallocated, as in ResizeGroup.
    cg->mPixels = cg->mImage;
}

void FreeCGPixels(CGRecord* cg) {
    if (!cg) return;
    std::free(cg->mToneCache);
    std::free(cg->mImage);
    cg->mToneCache = cg->mImage = cg->mPixels = nullptr;
}

void ReplaceCGPixels(CGRecord* cg, uint8_t* pixels, int32_t width, int32_t height) {
    // Frees first, so `pixels` must not be one of the record's current buffers.
    FreeCGPixels(cg);
    cg->mImage = cg->mPixels = pixels;
    cg->mWidth = cg->mBufWidth = width;
    cg->mHeight = cg->mBufHeight = height;
}
