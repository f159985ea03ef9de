/*
 * Tests the pixel buffer shared by the image decoders: how it is sized, cleared and attached to a
 * record, and how fully transparent pixels are recoloured. AllocImageBuffer works on a bare
 * pointer, while InstallImageBuffer also updates the record's size and pointers when it succeeds.
 * A refused size is reported through a message box, an error code and the quit flag, which are
 * global and are reset between attempts.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_buffer.h"
#include "support/image_makers.h"
#include "support/report_state.h"

using support::ResetReports;

TEST(ImageBuffer, TooWideOrNegativeShowsTheSizeBoxAnd100010) {
    struct Case {
        int32_t w, h;
        const char* box;
    } cases[] = {
        {8193, 1, "ＣＧサイズが大きすぎます。X=8193, Y=1"},
        {-1, 5, "ＣＧサイズが大きすぎます。X=-1, Y=5"},
        {4, -2, "ＣＧサイズが大きすぎます。X=4, Y=-2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ResetReports();
        EXPECT_EQ(AllocImageBuffer(nullptr, c.w, c.h, "bg\\a.bmp"), nullptr);
        const auto boxes = plat::RecordedBoxes();
        ASSERT_FALSE(boxes.empty());
        // Just the first box is compared, so further boxes after the size message are allowed.
        EXPECT_EQ(boxes[0].text, c.box);
        EXPECT_EQ(boxes[0].caption, "");
        EXPECT_EQ(LastErrorCode(), 100010);
        EXPECT_EQ(g_quitFlag.load(), 1);
    }
    ResetReports();
}

TEST(ImageBuffer, SizedWithASpareRowAndCleared) {
    ResetReports();
    uint8_t* b = AllocImageBuffer(nullptr, 8192, 2, nullptr);
    ASSERT_NE(b, nullptr);
    // The image bytes are cleared; the spare row and bytes may be touched.
    for (size_t i = 0; i < 8192u * 4u * 2u; ++i) ASSERT_EQ(b[i], 0) << i;
    // A row is 32768 bytes, so this index is 98307: the fourth byte after the two image rows and
    // one spare row. The allocation must therefore hold at least 98308 bytes.
    b[8192u * 4u * 3u + 3u] = 1;
    std::memset(b, 0xAB, 16);
    // Reallocating clears the image again.
    b = AllocImageBuffer(b, 2, 2, nullptr);
    ASSERT_NE(b, nullptr);
    for (size_t i = 0; i < 16; ++i) EXPECT_EQ(b[i], 0);
    std::free(b);
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST(ImageBuffer, InstallSetsSizeOnlyWithTheBuffer) {
    ResetReports();
    support::TestRecord rec;
    // A width above 8192 is refused, and the record must keep its old size and its null image, so
    // the two never disagree.
    EXPECT_EQ(InstallImageBuffer(rec.cg, 9000, 1, "x"), nullptr);
    EXPECT_EQ(rec.cg.mWidth, 1);
    EXPECT_EQ(rec.cg.mImage, nullptr);
    ResetReports();
    uint8_t* b = InstallImageBuffer(rec.cg, 3, 2, "x");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(rec.cg.mImage, b);
    EXPECT_EQ(rec.cg.mPixels, b);
    EXPECT_EQ(rec.cg.mWidth, 3);
    EXPECT_EQ(rec.cg.mBufHeight, 2);
}

TEST(TransparentKey, OnlyFullyTransparentPixelsTakeTheKey) {
    support::TestRecord rec;
    ApplyTransparentKeyColor(rec.cg);  // no pixels: nothing to do
    ASSERT_NE(InstallImageBuffer(rec.cg, 4, 1, nullptr), nullptr);
    // Four pixels in B, G, R, A order with alphas 0, 1, 255 and 0. Alpha 1 is the nearest value
    // that must keep its colour.
    const uint8_t px[16] = {1, 2, 3, 0, 4, 5, 6, 1, 7, 8, 9, 255, 0, 0, 0, 0};
    std::memcpy(rec.cg.mPixels, px, 16);
    ApplyTransparentKeyColor(rec.cg);
    const support::Bytes expected = {0x80, 0x80, 0x80, 0, 4, 5, 6, 1, 7, 8, 9, 255, 0x80, 0x80, 0x80, 0};
    EXPECT_EQ(rec.Pixels(), expected);
    // The key is the global's value, byte by byte B, G, R, A.
    const uint32_t saved = g_transparentKeyColor;
    g_transparentKeyColor = 0x00112233u;
    rec.cg.mPixels[3] = 0;
    ApplyTransparentKeyColor(rec.cg);
    EXPECT_EQ(rec.Pixels()[0], 0x33);
    EXPECT_EQ(rec.Pixels()[2], 0x11);
    g_transparentKeyColor = saved;
}
