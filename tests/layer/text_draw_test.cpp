// Characters through the fake font back end: measuring by pitch class, the
// outline and shadow passes, the glyph font cache and its failures, and the
// text walk by the engine's lead-byte table.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "core/sjis_literal.h"
#include "layer/layer_fixture.h"
#include "layer/layer_buffer.h"
#include "layer/text_draw.h"
#include "layer/text_fixture.h"
#include "layer/text_slots.h"

namespace {

using texttest::Fake;
using texttest::FakeFontScope;

class TextDraw : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        FakeFontScope::List({{"Fixed", 0, 1}, {"Proportional", 1, 1}, {"Other", -1, 1}});
    }
    static void Ink(int x0, int y0, int x1, int y1) { FakeFontScope::Ink(x0, y0, x1, y1); }
    FakeFontScope mFonts;

    // An image layer of w x h transparent black pixels.
    ObjectNode* Canvas(int w, int h) {
        ObjectNode* node = Image("canvas", 1, 0, 0, w, h);
        CGRecord* cg = Cg(node);
        EXPECT_TRUE(ReallocCGBuffer(cg->mImage, w, h));
        ClearCGPixels(cg->mImage, w, h);
        cg->mPixels = cg->mImage;
        return node;
    }
    static std::set<std::pair<int, int>> Inked(ObjectNode* node) {
        std::set<std::pair<int, int>> out;
        const CGRecord* cg = Cg(node);
        for (int y = 0; y < cg->mHeight; ++y)
            for (int x = 0; x < cg->mWidth; ++x)
                if (cg->mImage[(y * cg->mWidth + x) * 4 + 3] != 0) out.insert({x, y});
        return out;
    }
};

TEST_F(TextDraw, MeasureFollowsThePitchClass) {
    struct Case {
        int face;          // 0 fixed, 1 proportional, 2 other
        int smoothing;
        const char* text;
        int inkRight;      // rightmost inked cell column, -1 none
        int width, height;
    };
    const Case cases[] = {
        {0, 1, "A", 40, 10, 20},
        {0, 0, "\x82\xA0", 40, 20, 20},
        {1, 1, "A", 39, 13, 20},      // 39 / 4 + 4
        {1, 1, "A", -1, 4, 4},        // blank
        {1, 0, "A", 9, 13, 20},       // unsmoothed: at scale 1
        {1, 1, "A", 127, 20, 20},     // capped by the width
        {2, 1, "A", 40, 4, 4},
    };
    for (const Case& c : cases) {
        SetCurrentFontSlot(0);
        ASSERT_EQ(SetSlotFace(c.face), 1);
        Ink(0, 0, c.inkRight, c.inkRight < 0 ? -1 : 10);
        g_textSlots[0].mLastChar.clear();
        int32_t w = -1, h = -1;
        EXPECT_EQ(MeasureGlyph(c.text, 20, 20, 0, static_cast<int8_t>(c.smoothing), &w, &h), 0);
        EXPECT_EQ(w, c.width) << c.face << " " << c.smoothing << " " << c.inkRight;
        EXPECT_EQ(h, c.height) << c.face << " " << c.smoothing << " " << c.inkRight;
    }
}

TEST_F(TextDraw, GlyphFontIsRebuiltOnlyWhenAKeyChanges) {
    int32_t w, h;
    MeasureGlyph("A", 20, 20, 0, 1, &w, &h);
    MeasureGlyph("B", 20, 20, 0, 1, &w, &h);
    ASSERT_EQ(Fake().openedHeights, (std::vector<int>{80}));  // smoothed: four times the width
    MeasureGlyph("B", 20, 20, 1, 1, &w, &h);
    EXPECT_TRUE(Fake().lastBold);
    MeasureGlyph("B", 24, 20, 1, 0, &w, &h);
    EXPECT_EQ(Fake().openedHeights, (std::vector<int>{80, 80, 24}));
    EXPECT_EQ(Fake().lastFace, "Fixed");
    EXPECT_EQ(g_textSlots[0].mCellEdge, g_cellSize[24]);
}

TEST_F(TextDraw, FontFailureIsFatalAndRetried) {
    Fake().failOpen = true;
    ObjectNode* canvas = Canvas(64, 48);
    Ink(0, 0, 40, 40);
    EXPECT_EQ(DrawCharIntoCG("A", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 0, 0, 0, 0, 0, canvas), 0);
    EXPECT_EQ(LastErrorCode(), 102040);
    EXPECT_TRUE(QuitRequested());
    EXPECT_TRUE(Inked(canvas).empty());
    Fake().failOpen = false;
    ClearState();
    EXPECT_EQ(DrawCharIntoCG("A", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 0, 0, 0, 0, 0, canvas), 10);
    EXPECT_EQ(Fake().openedHeights.size(), 2u);
    EXPECT_FALSE(Inked(canvas).empty());
}

// Edge 1-10: five copies around (x, y) and one on it; above 10: three copies
// offset right, down and both by edge - 10, none on (x, y).
TEST_F(TextDraw, OutlineAndShadowPasses) {
    struct Case {
        int edge;
        std::set<std::pair<int, int>> pixels;
    };
    const Case cases[] = {
        {0, {{20, 20}}},
        {3, {{23, 20}, {20, 17}, {20, 20}, {20, 23}, {17, 20}}},
        {13, {{23, 20}, {20, 23}, {23, 23}}},
        {10, {{30, 20}, {20, 10}, {20, 20}, {20, 30}, {10, 20}}},
        {11, {{21, 20}, {20, 21}, {21, 21}}},
    };
    Ink(0, 0, 0, 0);  // one ink pixel at the cell's top-left
    for (const Case& c : cases) {
        ObjectNode* canvas = Canvas(64, 64);
        EXPECT_EQ(DrawCharIntoCG("A", 0x00FF00, -1, 0, 0, 20, 20, 0, 0, c.edge, 20, 20, 1, canvas), 10);
        EXPECT_EQ(Inked(canvas), c.pixels) << c.edge;
        EXPECT_EQ(Cg(canvas)->mAlpha, 1);
        FreeLayerNode(canvas);
    }
}

TEST_F(TextDraw, CharacterThatDoesNotFitIsSkippedButAdvances) {
    ObjectNode* canvas = Canvas(30, 30);
    Ink(0, 0, 40, 40);
    ResetDirtyRects(g_layerRoot->mFirstChild);
    EXPECT_EQ(DrawCharIntoCG("\x82\xA0", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 0, 0, 11, 0, 0, canvas), 20);
    EXPECT_TRUE(Inked(canvas).empty());
    EXPECT_EQ(DrawCharIntoCG("\x82\xA0", 0xFFFFFF, -1, 0, 0, 20, 20, 0, 0, 0, 10, 10, 0, canvas), 20);
    EXPECT_EQ(Inked(canvas).size(), 400u);  // the whole box: ink and opaque black
}

// The walk passes a lead byte with the byte after it, a lead byte at the end
// alone, and a pair the table joins whole (half-width katakana and a letter),
// which the font draws as its two characters.
TEST_F(TextDraw, TextIsWalkedByTheLeadByteTable) {
    ObjectNode* canvas = Canvas(200, 40);
    SetSlotFace(0);
    const char text[] = "A\x82\xA0\xB1\x41Z\x82";
    const int64_t end = DrawTextIntoLayer(canvas, text, 5, 2, 0);
    EXPECT_EQ(Fake().drawn, (std::vector<std::string>{"A", "\x82\xA0", "\xB1\x41", "Z", "\x82"}));
    EXPECT_EQ(end, 5 + 10 + 20 + 20 + 10 + 10);
}

}  // namespace
