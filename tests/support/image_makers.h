// Test images: BMP files in every variant the engine reads, written byte by
// byte, and PNG, JPEG and WebP files made with the reference libraries'
// encoders, with the same libraries' own decoding to compare against.
//
// Pixels given to and returned by these helpers are B, G, R, A bytes, rows
// top-down, width * 4 bytes each.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/types/cg_record.h"
#include "resource/image_gif.h"

namespace support {

using Bytes = std::vector<uint8_t>;

// --- BMP ------------------------------------------------------------------------
struct BmpSpec {
    int32_t width = 0;
    int32_t height = 0;      // negative: top-down (which the engine refuses)
    uint16_t bitCount = 24;  // 32, 24, 16, 8, 4, 1
    uint32_t compression = 0;
    uint32_t infoSize = 40;  // information header size; bytes beyond 40 are zero
    // Palette entries as 0x00RRGGBB (stored B, G, R, 0); written for 8, 4 and
    // 1 bits. coloursUsed is written as given (0 = the full 2^bits).
    std::vector<uint32_t> palette;
    uint32_t coloursUsed = 0;
    // 0: right after the headers and the palette.
    uint32_t pixelOffset = 0;
};

// For 32 and 24 bits `values` holds one 0xAARRGGBB word per pixel; for palette
// images one index per pixel; for 16 bits one 16-bit value per pixel. Rows
// are given top-down and stored bottom-up (top-down for a negative height),
// padded to four bytes.
Bytes MakeBmp(const BmpSpec& spec, const std::vector<uint32_t>& values);

// The pixels a correct decoder makes of such a file (32 bits keeps alpha, 24
// bits and palettes are opaque, indexes beyond the palette opaque black),
// before the transparent-key rule.
Bytes ExpectedBmpPixels(const BmpSpec& spec, const std::vector<uint32_t>& values);

// --- PNG (libpng) ---------------------------------------------------------------
enum class PngKind { Rgb, Rgba, Grey, GreyAlpha, Palette, PaletteTrns, Rgb16 };
// Encodes the pixels in the given colour type (grey takes the green byte;
// palette images get one entry per distinct colour, at most 256).
Bytes EncodePng(const Bytes& bgra, int32_t width, int32_t height, PngKind kind, bool interlaced = false);
// A PNG file (a captured window image) as B, G, R, A rows; false when
// libpng cannot read it.
bool ReadPngFile(const std::string& hostPath, Bytes& bgra, int& width, int& height);

// --- JPEG (libjpeg) -------------------------------------------------------------
// Encodes the pixels (colour: from B, G, R; grey: from G) at the quality given.
Bytes EncodeJpeg(const Bytes& bgra, int32_t width, int32_t height, bool grey, int quality = 90,
                 bool progressive = false);
// The library's own decoding of the file as B, G, R, A (grey spread to all
// three); false when it rejects the file.
bool ReferenceDecodeJpeg(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height);

// --- WebP (libwebp) -------------------------------------------------------------
Bytes EncodeWebp(const Bytes& bgra, int32_t width, int32_t height, bool lossless, float quality = 80.0f);
bool ReferenceDecodeWebp(const Bytes& file, Bytes& bgra, int32_t& width, int32_t& height);

// --- pixels ---------------------------------------------------------------------
// A deterministic test pattern with the alpha given (or varying when alpha < 0).
Bytes PatternPixels(int32_t width, int32_t height, int alpha = 255, uint32_t seed = 1);

// A fresh layer record as the engine makes one (1 x 1, no pixels) that frees
// its buffers when it goes.
struct TestRecord {
    CGRecord cg{};
    TestRecord() { cg.mWidth = cg.mHeight = cg.mBufWidth = cg.mBufHeight = 1; }
    ~TestRecord() {
        std::free(cg.mImage);
        std::free(cg.mToneCache);
        FreeGifFrames(cg.mGifFrames);
    }
    TestRecord(const TestRecord&) = delete;
    TestRecord& operator=(const TestRecord&) = delete;
    // The mWidth x mHeight pixels; empty when there are none.
    Bytes Pixels() const {
        if (!cg.mPixels || cg.mWidth <= 0 || cg.mHeight <= 0) return {};
        const size_t n = static_cast<size_t>(cg.mWidth) * static_cast<size_t>(cg.mHeight) * 4;
        return Bytes(cg.mPixels, cg.mPixels + n);
    }
};

// A malloc'ed copy of the bytes, as the file readers hand them over.
inline uint8_t* MallocCopy(const Bytes& bytes) {
    uint8_t* p = static_cast<uint8_t*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    if (p && !bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    return p;
}

// The transparent-key rule applied to expected pixels: alpha 0 reads 80 80 80 00.
inline Bytes WithTransparentKey(Bytes pixels) {
    for (size_t i = 0; i + 3 < pixels.size(); i += 4) {
        if (pixels[i + 3] == 0) pixels[i] = pixels[i + 1] = pixels[i + 2] = 0x80;
    }
    return pixels;
}

}  // namespace support
