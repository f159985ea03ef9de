// The transfer of a glyph cell into layer pixels, with hand-made cells so
// nothing depends on an installed font: gradients by orientation, solid and
// smoothed writes, the overlay composite, placement and edge rejection.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/types/cg_record.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"

namespace {

struct Image {
    std::vector<uint8_t> px;
    CGRecord cg{};
    Image(int w, int h, uint32_t fill = 0) : px(static_cast<size_t>(w) * h * 4) {
        for (size_t i = 0; i < px.size(); i += 4) {
            px[i] = fill & 0xFF;
            px[i + 1] = (fill >> 8) & 0xFF;
            px[i + 2] = (fill >> 16) & 0xFF;
            px[i + 3] = fill >> 24;
        }
        cg.mImage = cg.mPixels = px.data();
        cg.mWidth = w;
        cg.mHeight = h;
    }
    // B + 256 G + 65536 R + 16777216 A.
    uint32_t At(int x, int y) const {
        const uint8_t* p = &px[(static_cast<size_t>(y) * cg.mWidth + x) * 4];
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
    }
};

// A cell of edge x edge bits, all blank (1 bits).
struct Cell {
    int edge;
    std::vector<uint8_t> bits;
    explicit Cell(int e, uint8_t fill = 0xFF) : edge(e), bits(static_cast<size_t>(e) * (e / 8), fill) {}
    void Ink(int x, int y) { bits[static_cast<size_t>(y) * (edge / 8) + x / 8] &= static_cast<uint8_t>(~(0x80 >> (x % 8))); }
    void InkRect(int x0, int y0, int x1, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Ink(x, y);
    }
};

GlyphStyle Style(int w, int h, int kind = 0, int orientation = 0, int overlay = 0, int32_t c1 = 0xFFFFFF,
                 int32_t c2 = 0xFFFFFF) {
    return GlyphStyle{c1, c2, static_cast<int8_t>(kind), static_cast<int8_t>(orientation), w, h, 0, 0,
                      static_cast<int8_t>(overlay)};
}

class GlyphTransfer : public ::testing::Test {
protected:
    void SetUp() override { InitTextSlots(); }
};

constexpr uint32_t kC1 = 0x102030, kC2 = 0xF0E0D0, kMid = 0x808080;

// The colour corners of the placed box as the layer shows them, for every
// kind and orientation: the gradient stays fixed to the layer's axes.
TEST_F(GlyphTransfer, GradientCornersStayOnTheLayerAxes) {
    struct Kind {
        int kind;
        uint32_t tl, tr, bl, br;
    };
    const Kind kinds[] = {
        {0, kC1, kC1, kC1, kC1},   {1, kC1, kC1, kC2, kC2},   {2, kC2, kC2, kC1, kC1},
        {3, kC1, kC2, kC1, kC2},   {4, kC2, kC1, kC2, kC1},   {5, kC1, kMid, kMid, kC2},
        {6, kMid, kC1, kC2, kMid}, {7, kC2, kMid, kMid, kC1}, {8, kMid, kC2, kC1, kMid},
    };
    const Cell full(64, 0x00);  // all ink
    for (int orientation : {0, 1, 2, 3, 5}) {
        for (const Kind& k : kinds) {
            Image img(16, 16);
            const int w = 4, h = 6;
            ASSERT_TRUE(TransferGlyphSolid(full.bits, full.edge, Style(w, h, k.kind, orientation, 0, kC1, kC2), 2, 3, &img.cg));
            const bool turned = orientation == 1 || orientation == 3;
            const int pw = turned ? h : w, ph = turned ? w : h;
            SCOPED_TRACE(testing::Message() << "kind " << k.kind << " orientation " << orientation);
            EXPECT_EQ(img.At(2, 3), 0xFF000000 | k.tl);
            EXPECT_EQ(img.At(2 + pw - 1, 3), 0xFF000000 | k.tr);
            EXPECT_EQ(img.At(2, 3 + ph - 1), 0xFF000000 | k.bl);
            EXPECT_EQ(img.At(2 + pw - 1, 3 + ph - 1), 0xFF000000 | k.br);
        }
    }
}

TEST_F(GlyphTransfer, ColourTwoNoneFillsEveryKindWithColourOne) {
    const Cell full(64, 0x00);
    for (int kind = 0; kind <= 8; ++kind) {
        Image img(8, 8);
        ASSERT_TRUE(TransferGlyphSolid(full.bits, full.edge, Style(5, 5, kind, 1, 0, kC1, -1), 0, 0, &img.cg));
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 5; ++x) ASSERT_EQ(img.At(x, y), 0xFF000000 | kC1) << kind << " " << x << "," << y;
    }
}

// One ink pixel at character row 0, column 0 lands where the orientation puts it.
TEST_F(GlyphTransfer, OrientationPlacesTheCharacter) {
    struct Case {
        int orientation, x, y;
    };
    // Rows map one to one (row scale 66), so only row 0 samples cell row 0.
    const int w = 6, h = 4, x0 = 5, y0 = 4;
    const Case cases[] = {{0, x0, y0}, {1, x0 + h - 1, y0}, {2, x0 + w - 1, y0 + h - 1}, {3, x0, y0 + w - 1}};
    Cell cell(64);
    cell.Ink(0, 0);
    for (const Case& c : cases) {
        Image img(16, 16, 0x11223344);
        ASSERT_TRUE(TransferGlyphSolid(cell.bits, cell.edge, Style(w, h, 0, c.orientation, 1, 0xABCDEF), x0, y0, &img.cg));
        int inked = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) inked += img.At(x, y) == 0xFFABCDEF;
        EXPECT_EQ(inked, 1) << c.orientation;
        EXPECT_EQ(img.At(c.x, c.y), 0xFFABCDEFu) << c.orientation;
    }
}

TEST_F(GlyphTransfer, OverlayChoosesBetweenReplacingAndDrawingOver) {
    Cell cell(64);
    cell.Ink(1, 1);
    const uint32_t background = 0x40112233;
    struct Case {
        int overlay;
        bool smooth;
        uint32_t blank;  // a box pixel without ink
    };
    // Solid replaces the box with opaque black, smoothed with transparent
    // colour; drawing over keeps the layer.
    const Case cases[] = {{0, false, 0xFF000000}, {1, false, background}, {0, true, 0x00FFFFFF}};
    for (const Case& c : cases) {
        Image img(8, 8, background);
        GlyphStyle s = Style(4, 4, 0, 0, c.overlay);
        s.mSmoothing = c.smooth;
        ASSERT_TRUE(c.smooth ? TransferGlyphSmooth(cell.bits, cell.edge, s, 2, 2, &img.cg)
                             : TransferGlyphSolid(cell.bits, cell.edge, s, 2, 2, &img.cg));
        EXPECT_EQ(img.At(5, 5), c.blank) << c.overlay << c.smooth;
        EXPECT_EQ(img.At(6, 6), background) << "outside the box";
        if (!c.smooth) {
            EXPECT_EQ(img.At(3, 3), 0xFFFFFFFFu);
        }
    }
}

// Smoothed: each box pixel weighs the 4 x 4 cell samples under it (even
// columns from a byte's high nibble, odd ones from its low nibble).
TEST_F(GlyphTransfer, SmoothingWeighsInkCoverage) {
    Cell cell(64);
    cell.InkRect(0, 0, 3, 3);   // pixel (0, 0): 16 samples
    cell.InkRect(4, 0, 7, 1);   // pixel (0, 1): 8
    cell.Ink(0, 4);             // pixel (1, 0): 1
    cell.InkRect(8, 4, 9, 7);   // pixel (1, 2): 8
    Image img(8, 8);
    ASSERT_TRUE(TransferGlyphSmooth(cell.bits, cell.edge, Style(4, 4, 0, 0, 0, 0x336699), 0, 0, &img.cg));
    struct Expect {
        int x, y;
        uint32_t alpha;
    };
    for (const Expect& e : {Expect{0, 0, 255}, {1, 0, 144}, {0, 1, 18}, {2, 1, 144}, {3, 3, 0}}) {
        EXPECT_EQ(img.At(e.x, e.y), e.alpha << 24 | 0x336699) << e.x << "," << e.y;
    }
}

// Drawn over the layer, coverage a = alpha + 1 composites onto the pixel:
// A' = (A + a - (A a >> 8) - 1) & 255, C' = C + (c - C) a / (A' + 1).
TEST_F(GlyphTransfer, SmoothOverlayComposites) {
    struct Case {
        int samples;       // ink samples under the pixel, from the top
        uint32_t before;
        uint32_t after;
    };
    const Case cases[] = {
        {8, 0x80646464, 0xC8ACACAC},   // A 128, C 100, a 145 -> A' 200, C' 172
        {16, 0xFF323232, 0xFFC8C8C8},  // full coverage on an opaque pixel
        {0, 0x00070707, 0x00C8C8C8},   // a = 1 on a transparent pixel takes the colour
        {0, 0xFF070707, 0xFF070707},   // and leaves an opaque one
    };
    for (const Case& c : cases) {
        Cell cell(64);
        for (int k = 0; k < c.samples; ++k) cell.Ink(k % 4, k / 4);
        Image img(4, 4, c.before);
        ASSERT_TRUE(TransferGlyphSmooth(cell.bits, cell.edge, Style(1, 1, 0, 0, 1, 0xC8C8C8), 0, 0, &img.cg));
        EXPECT_EQ(img.At(0, 0), c.after) << c.samples;
    }
}

TEST_F(GlyphTransfer, BoxCrossingTheImageEdgeIsNotDrawn) {
    struct Case {
        int orientation;
        int x, y;
        bool drawn;
    };
    // A 4 x 6 box in a 16 x 16 image (6 x 4 when turned).
    const Case cases[] = {
        {0, 12, 10, true},  {0, 13, 10, false}, {0, 12, 11, false}, {0, -1, 0, false}, {0, 0, -1, false},
        {1, 10, 12, true},  {1, 11, 12, false}, {1, 10, 13, false}, {3, 10, 12, true}, {2, 12, 10, true},
    };
    const Cell full(64, 0x00);
    for (const Case& c : cases) {
        Image img(16, 16, 0x12345678);
        for (bool smooth : {false, true}) {
            const bool drawn = smooth ? TransferGlyphSmooth(full.bits, full.edge, Style(4, 6, 0, c.orientation), c.x, c.y, &img.cg)
                                      : TransferGlyphSolid(full.bits, full.edge, Style(4, 6, 0, c.orientation), c.x, c.y, &img.cg);
            EXPECT_EQ(drawn, c.drawn) << c.orientation << " " << c.x << "," << c.y;
        }
        if (!c.drawn) {
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) ASSERT_EQ(img.At(x, y), 0x12345678u);
        }
    }
}

// Boxes of one pixel, far wider than tall, of no size, stored out of bounds,
// or larger than the cell: no division by zero, no read outside the cell.
TEST_F(GlyphTransfer, DegenerateBoxesAndCellsStayInBounds) {
    const Cell full(64, 0x00);
    {
        Image img(4, 8);
        ASSERT_TRUE(TransferGlyphSolid(full.bits, full.edge, Style(1, 5, 1, 0, 0, kC1, kC2), 0, 0, &img.cg));
        EXPECT_EQ(img.At(0, 0), 0xFF000000 | kC1);
        EXPECT_EQ(img.At(0, 4), 0xFF000000 | kC2);
        ASSERT_TRUE(TransferGlyphSmooth(full.bits, full.edge, Style(1, 1, 3, 0, 0, kC1, kC2), 2, 0, &img.cg));
        EXPECT_EQ(img.At(2, 0), 0xFF000000 | kC1);
    }
    Image big(300, 300, 0x01020304);
    EXPECT_FALSE(TransferGlyphSolid(full.bits, full.edge, Style(200, 1), 0, 0, &big.cg));  // row scale 0
    EXPECT_FALSE(TransferGlyphSolid(full.bits, full.edge, Style(0, 20), 0, 0, &big.cg));
    EXPECT_EQ(big.At(0, 0), 0x01020304u);
    // Sizes beyond 256 draw at 256; the 64-pixel cell reads as blank past its end.
    EXPECT_TRUE(TransferGlyphSmooth(full.bits, full.edge, Style(400, 256), 0, 0, &big.cg));
    EXPECT_EQ(big.At(0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(big.At(255, 0), 0x00FFFFFFu);
    EXPECT_EQ(big.At(0, 255), 0x01020304u);  // its first sample row lies past the cell
    EXPECT_EQ(big.At(256, 0), 0x01020304u);
    EXPECT_TRUE(TransferGlyphSolid(full.bits, full.edge, Style(256, 256), 0, 0, &big.cg));
    EXPECT_EQ(big.At(255, 0), 0xFF000000u);
    // A cell too small for its edge is refused.
    EXPECT_FALSE(TransferGlyphSolid(std::span<const uint8_t>(full.bits).first(10), full.edge, Style(4, 4), 0, 0, &big.cg));
}

TEST_F(GlyphTransfer, Tables) {
    EXPECT_EQ(g_cellSize[0], 64);
    EXPECT_EQ(g_cellSize[20], 128);
    EXPECT_EQ(g_cellSize[256], 1088);
    EXPECT_EQ(g_coverageAlpha[14], 252);
    EXPECT_EQ(g_coverageAlpha[15], 255);
    EXPECT_EQ(g_coverageAlpha[31], 255);
    EXPECT_EQ(g_inkCount[0x0F], 4 * 256);
    EXPECT_EQ(g_inkCount[0xF0], 4);
    EXPECT_EQ(g_inkCount[0x5A], 2 * 256 + 2);
    EXPECT_EQ(g_inkCount[0xFF], 0);
}

}  // namespace

namespace {

// The smoothed composite against its formula for every destination alpha:
// the shortcuts taken where no division is needed give the same bytes.
TEST_F(GlyphTransfer, SmoothOverlayMatchesTheFormulaForEveryAlpha) {
    for (int samples : {0, 1, 7, 8, 14, 15, 16}) {
        Cell cell(64);
        for (int k = 0; k < samples; ++k) cell.Ink(k % 4, k / 4);
        for (int A = 0; A < 256; ++A) {
            for (int C : {0, 37, 255}) {
                const int c = 200;
                Image img(1, 1, static_cast<uint32_t>(A) << 24 | static_cast<uint32_t>(C) * 0x010101u);
                ASSERT_TRUE(TransferGlyphSmooth(cell.bits, cell.edge, Style(1, 1, 0, 0, 1, 0xC8C8C8), 0, 0, &img.cg));
                const int a = g_coverageAlpha[samples] + 1;
                const int newA = (A + a - ((A * a) >> 8) - 1) & 0xFF;
                const int newC = C + (c - C) * a / (newA + 1);
                ASSERT_EQ(img.At(0, 0), static_cast<uint32_t>(newA) << 24 | static_cast<uint32_t>(newC) * 0x010101u)
                    << samples << " " << A << " " << C;
            }
        }
    }
}

}  // namespace
