/*
 * Manages the block of memory behind a record's image and gives fully transparent pixels one
 * common colour. A decoder calls InstallImageBuffer with the final size; it has AllocImageBuffer
 * resize the record's present block, then updates the record and hands back the pointer to fill.
 * The key colour pass needs finished pixels, so it belongs after the decoder has written them.
 */
#include "resource/image_buffer.h"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"

uint32_t g_transparentKeyColor = 0x00808080u;

uint8_t* AllocImageBuffer(uint8_t* existing, int32_t width, int32_t height, const char* path) {
    size_t bytes = 0;
    if (width > kImageMaxSide || width < 0 || height < 0 || !CgBufferBytes(width, height, bytes)) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    // A failed realloc keeps the old block valid, so the caller's pointer still holds. After
    // success the old pointer must not be used or freed again.
    uint8_t* buffer = static_cast<uint8_t*>(std::realloc(existing, bytes));
    if (!buffer) {
        DebugTrace("", Sj(u8"メモリ確保エラーです。[%s](%d, %d)"), path ? path : "", width, height);
        if (path) {
            ReportError(104030, 1, path);
        } else {
            ReportErrorCode(100010, 1);
        }
        return nullptr;
    }
    // Cleared so that a decoder that writes no pixels leaves a transparent
    // image rather than old heap bytes.
    std::memset(buffer, 0, static_cast<size_t>(width) * 4u * static_cast<size_t>(height));
    return buffer;
}

uint8_t* InstallImageBuffer(CGRecord& target, int32_t width, int32_t height, const char* path) {
    uint8_t* buffer = AllocImageBuffer(target.mImage, width, height, path);
    if (!buffer) return nullptr;
    // The old block may be gone by now, so both pointers are replaced together. They share one
    // block, which must be freed once only.
    target.mImage = buffer;
    target.mPixels = buffer;
    target.mWidth = width;
    target.mHeight = height;
    target.mBufWidth = width;
    target.mBufHeight = height;
    return buffer;
}

void ApplyTransparentKeyColor(CGRecord& target) {
    if (!target.mPixels || target.mWidth <= 0 || target.mHeight <= 0) return;
    const uint8_t key[4] = {
        static_cast<uint8_t>(g_transparentKeyColor), static_cast<uint8_t>(g_transparentKeyColor >> 8),
        static_cast<uint8_t>(g_transparentKeyColor >> 16), static_cast<uint8_t>(g_transparentKeyColor >> 24)};
    const size_t count = static_cast<size_t>(target.mWidth) * static_cast<size_t>(target.mHeight);
    // Whole pixels as words, every one written back, so the loop compiles
    // to vector selects.
    constexpr uint32_t kAlpha = std::endian::native == std::endian::little ? 0xFF000000u : 0x000000FFu;
    // The colour is laid out as bytes B, G, R, A and then loaded as a word, so it matches pixels
    // loaded the same way on any byte order.
    uint32_t keyWord = 0;
    std::memcpy(&keyWord, key, 4);
    uint8_t* p = target.mPixels;
    for (size_t i = 0; i < count; ++i, p += 4) {
        uint32_t pixel = 0;
        std::memcpy(&pixel, p, 4);
        // Only alpha 0 is replaced: 10, 20, 30, 0 becomes 128, 128, 128, 0 with the default key,
        // while alpha 1 keeps its colour.
        pixel = (pixel & kAlpha) == 0 ? keyWord : pixel;
        std::memcpy(p, &pixel, 4);
    }
}
