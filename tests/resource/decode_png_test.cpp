#include <gtest/gtest.h>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/codecs/png_codec.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

using support::Bytes;
using support::PngKind;

namespace {

void ResetReports() {
    g_quitFlag.store(0);
    ResetErrorStateForTests();
}

// What a correct reader makes of the pattern in each colour type.
Bytes Expected(const Bytes& bgra, PngKind kind) {
    Bytes out = bgra;
    for (size_t i = 0; i < out.size(); i += 4) {
        uint8_t* p = out.data() + i;
        switch (kind) {
        case PngKind::Rgb:
        case PngKind::Palette:
        case PngKind::Rgb16: p[3] = 255; break;
        case PngKind::Rgba:
        case PngKind::PaletteTrns: break;
        case PngKind::Grey: p[0] = p[2] = p[1]; p[3] = 255; break;
        case PngKind::GreyAlpha: p[0] = p[2] = p[1]; break;
        }
    }
    return out;
}

// Few colours, so that palette images can hold them.
Bytes FewColours(int32_t w, int32_t h, bool varyAlpha) {
    Bytes px = support::PatternPixels(w, h, 255);
    for (size_t i = 0; i < px.size(); i += 4) {
        const size_t k = (i / 4) % 7;
        px[i] = static_cast<uint8_t>(k * 40);
        px[i + 1] = static_cast<uint8_t>(255 - k * 30);
        px[i + 2] = static_cast<uint8_t>(k * k * 5);
        px[i + 3] = varyAlpha ? static_cast<uint8_t>(k * 42) : 255;  // k = 0: fully transparent
    }
    return px;
}

struct PngCase {
    const char* name;
    PngKind kind;
    int32_t width, height;
    bool interlaced;
    uint8_t alpha;  // expected mAlpha
};

}  // namespace

TEST(DecodePng, ColourTypesDecodeExactly) {
    const PngCase cases[] = {
        {"rgb", PngKind::Rgb, 5, 3, false, 0},
        {"rgba", PngKind::Rgba, 5, 3, false, 1},
        {"grey", PngKind::Grey, 7, 2, false, 0},
        {"grey with alpha", PngKind::GreyAlpha, 3, 4, false, 1},
        {"palette", PngKind::Palette, 6, 5, false, 0},
        {"palette with transparency", PngKind::PaletteTrns, 6, 5, false, 1},
        {"16-bit rgb", PngKind::Rgb16, 4, 4, false, 0},
        {"interlaced rgba", PngKind::Rgba, 13, 11, true, 1},
        {"one pixel", PngKind::Rgb, 1, 1, false, 0},
    };
    for (const PngCase& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        const bool few = c.kind == PngKind::Palette || c.kind == PngKind::PaletteTrns;
        const Bytes px = few ? FewColours(c.width, c.height, c.kind == PngKind::PaletteTrns)
                             : support::PatternPixels(c.width, c.height, c.alpha ? -1 : 255);
        const Bytes file = support::EncodePng(px, c.width, c.height, c.kind, c.interlaced);
        support::TestRecord rec;
        ASSERT_EQ(DecodePng(file, rec.cg, "bg\\a.png"), 0);
        EXPECT_EQ(rec.cg.mWidth, c.width);
        EXPECT_EQ(rec.cg.mHeight, c.height);
        EXPECT_EQ(rec.cg.mAlpha, c.alpha);
        EXPECT_EQ(rec.Pixels(), Expected(px, c.kind));
        EXPECT_EQ(LastErrorCode(), 0);
    }
}

TEST(DecodePng, BadFilesGiveTheCompanionCodes) {
    const Bytes good = support::EncodePng(support::PatternPixels(32, 32, -1), 32, 32, PngKind::Rgba);
    Bytes badCrc = good;
    badCrc[29] ^= 0xFF;  // inside IHDR: its CRC no longer matches
    struct Bad {
        const char* name;
        Bytes file;
        int result;
    } cases[] = {
        {"zero length", {}, plat::kVazorLibraryError},
        {"signature only", Bytes(good.begin(), good.begin() + 8), plat::kVazorLibraryError},
        {"cut in the header", Bytes(good.begin(), good.begin() + 20), plat::kVazorLibraryError},
        {"cut in the image data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
         plat::kVazorLibraryError},
        {"damaged header", badCrc, plat::kVazorLibraryError},
        {"not a png", Bytes(64, 'x'), plat::kVazorLibraryError},
        {"8193 wide", support::EncodePng(support::PatternPixels(8193, 1), 8193, 1, PngKind::Rgb), plat::kVazorTooLarge},
        {"8193 high", support::EncodePng(support::PatternPixels(1, 8193), 1, 8193, PngKind::Grey),
         plat::kVazorTooLarge},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodePng(c.file, rec.cg, "bg\\bad.png"), c.result);
        // The decode thread reports these; the decoder itself stays silent.
        EXPECT_EQ(LastErrorCode(), 0);
    }
}

TEST(DecodePng, PreloadReportsSizeAndAlphaWithoutDecoding) {
    const Bytes rgb = support::EncodePng(support::PatternPixels(9, 4), 9, 4, PngKind::Rgb);
    const Bytes rgba = support::EncodePng(support::PatternPixels(9, 4, -1), 9, 4, PngKind::Rgba);
    int32_t w = 0, h = 0;
    uint8_t noAlpha = 9;
    ASSERT_EQ(plat::VAZOR_PRELOAD("a", rgb.data(), rgb.size(), &w, &h, &noAlpha), 0);
    EXPECT_EQ(w, 9);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(noAlpha, 1);
    // A load with the wrong height or too small a stride is refused.
    Bytes buffer(9 * 4 * 5 + 4);
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 3, 36), plat::kVazorLibraryError);
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 35), plat::kVazorLibraryError);
    // A second pre-load ends the first.
    ASSERT_EQ(plat::VAZOR_PRELOAD("b", rgba.data(), rgba.size(), &w, &h, &noAlpha), 0);
    EXPECT_EQ(noAlpha, 0);
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 36), 0);
    plat::VAZOR_END();
    plat::VAZOR_END();
    EXPECT_EQ(plat::VAZOR_LOAD(buffer.data(), 4, 36), plat::kVazorLibraryError);
}
