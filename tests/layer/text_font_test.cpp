// Text through the installed Japanese font (fontconfig and FreeType): each
// character's ink stays inside its box, and drawing is repeatable.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sjis_literal.h"
#include "layer/layer_buffer.h"
#include "layer/layer_fixture.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"
#include "platform/fonts.h"

namespace {

// Draws characters through DrawTextIntoLayer with a font found on the machine and reads the
// layer's pixels back. SetUp creates the text state before building the font list, and skips the
// test unless the current slot ended up on the expected Japanese face. The styles it then writes
// into slot 0 steer the drawing in both tests. TearDown releases the fonts and resets the slots,
// so these styles don't leak into other tests.
class TextRealFont : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        plat::SelectFontBackend();
        ASSERT_EQ(CreateTextState(), 0);
        BuildFontList();
        // A skip returns from SetUp at once, so the styles below stay unset; TearDown still runs.
        if (std::string(GetSlotFaceName()) != Sj(u8"ＭＳ ゴシック")) GTEST_SKIP() << "no Japanese font installed";
        TextSlot& s = g_textSlots[0];
        s.mWidth = s.mHeight = 24;
        s.mSmoothing = 1;
        s.mOverlay = 1;
        s.mGradient = 0;
        s.mColour1 = 0xFFFFFF;
    }
    void TearDown() override {
        ReleaseGlyphFonts();
        InitTextSlots();
        LayerTest::TearDown();
    }
    ObjectNode* Canvas(const char* name) {
        ObjectNode* node = Image(name, 1, 0, 0, kW, kH);
        CGRecord* cg = Cg(node);
        EXPECT_TRUE(ReallocCGBuffer(cg->mImage, kW, kH));
        // InkAt takes any non-zero alpha for ink, so leftover bytes would be counted as drawn.
        ClearCGPixels(cg->mImage, kW, kH);
        cg->mPixels = cg->mImage;
        return node;
    }
    // Alpha is the last of four bytes: pixel (3, 2) is read at (2 * 200 + 3) * 4 + 3 = 1615.
    static bool InkAt(ObjectNode* n, int x, int y) { return Cg(n)->mImage[(y * kW + x) * 4 + 3] != 0; }
    static constexpr int kW = 200, kH = 40;
};

TEST_F(TextRealFont, EachCharacterInksOnlyItsBox) {
    const char8_t* const chars[] = {u8"あ", u8"い", u8"う", u8"A", u8"B", u8"C"};
    const int y = 8;
    int64_t x = 4;
    for (const char8_t* utf8 : chars) {
        const char* c = Sj(utf8);
        const auto* name = reinterpret_cast<const char*>(utf8);
        ObjectNode* canvas = Canvas("one");
        const int64_t next = DrawTextIntoLayer(canvas, c, x, y, 0);
        // Fixed pitch: a double-byte character takes the width, one byte half.
        EXPECT_EQ(next - x, std::strlen(c) == 2 ? 24 : 12) << name;
        int inside = 0, outside = 0;
        for (int py = 0; py < kH; ++py)
            for (int px = 0; px < kW; ++px) {
                if (!InkAt(canvas, px, py)) continue;
                (px >= x && px < next && py >= y && py < y + 24 ? inside : outside)++;
            }
        EXPECT_GT(inside, 20) << name;
        EXPECT_EQ(outside, 0) << name;
        FreeLayerNode(canvas);
        x = next;
    }
}

TEST_F(TextRealFont, SameTextTwiceGivesTheSameBytes) {
    const char* line = Sj(u8"あいうABC");
    ObjectNode* a = Canvas("a");
    ObjectNode* b = Canvas("b");
    // With overlay on, the second pass draws over the first; both canvases share that history, so
    // they stay comparable.
    for (int8_t smoothing : {1, 0}) {
        g_textSlots[0].mSmoothing = smoothing;
        EXPECT_EQ(DrawTextIntoLayer(a, line, 2, 2, 2), 2 + 3 * 24 + 3 * 12);
        EXPECT_EQ(DrawTextIntoLayer(b, line, 2, 2, 2), 2 + 3 * 24 + 3 * 12);
        EXPECT_EQ(std::memcmp(Cg(a)->mImage, Cg(b)->mImage, kW * kH * 4), 0);
    }
}

}  // namespace
