// The resize, rotation, combining, crop and canvas routines on layer
// records: where the result goes (the target's own buffer, a kept buffer, a
// new image), the alpha flags, the clipping of placed sources, and the
// results that must never show memory nobody wrote.
#include <cstring>
#include <vector>

#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "layer_fixture.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "resource/image_buffer.h"

namespace {

// Each test builds layers of known pixels, runs one routine and reads the outcome back. Set writes
// to mImage while Px and All read mPixels; Layer points both at one buffer, and a routine may
// later replace it. For that reason the helpers look the record up again on each call and tests
// hold a raw buffer pointer only to check whether it was kept.
class Transforms : public LayerTest {
protected:
    // The tables and row kernels are prepared again before each test, so no test relies on another
    // having run first.
    void SetUp() override {
        LayerTest::SetUp();
        BuildProductTables();
        BuildBlendTables();
        InstallRowKernels();
    }
    // An image layer of w x h whose pixel i is `first` + i (or all `fill`).
    ObjectNode* Layer(const char* path, int32_t w, int32_t h, uint32_t first, bool numbered = true) {
        // The new buffer may lie elsewhere than the one Image left, so mPixels and the buffer size
        // are set again after the reallocation. Opacity 256 is full strength.
        ObjectNode* node = Image(path, 1, 0, 0, w, h);
        CGRecord* cg = Cg(node);
        EXPECT_TRUE(ReallocCGBuffer(cg->mImage, w, h));
        cg->mPixels = cg->mImage;
        cg->mBufWidth = w;
        cg->mBufHeight = h;
        cg->mOpacity = 256;
        // Numbering runs row by row, so pixel (x, y) holds first + y * w + x and a result's value
        // tells which source pixel it came from: in a 4 x 4 layer starting at 0xFF000001, pixel
        // (2, 1) is 0xFF000007.
        for (int32_t i = 0; i < w * h; ++i) Set(node, i, numbered ? first + static_cast<uint32_t>(i) : first);
        return node;
    }
    // A position CgPixelAt refuses fails the test and reads as 0, rather than stopping it.
    static uint32_t Px(ObjectNode* node, int32_t x, int32_t y) {
        uint32_t v = 0;
        EXPECT_TRUE(CgPixelAt(Cg(node), x, y, &v)) << x << "," << y;
        return v;
    }
    // The index is not checked, so i must stay below width * height of the image.
    static void Set(ObjectNode* node, int32_t i, uint32_t v) { std::memcpy(Cg(node)->mImage + i * 4, &v, 4); }
    // Rows are taken as packed without gaps, mWidth pixels each. An empty image gives an empty
    // vector and copies nothing.
    static std::vector<uint32_t> All(ObjectNode* node) {
        const CGRecord* cg = Cg(node);
        std::vector<uint32_t> v(static_cast<size_t>(cg->mWidth) * cg->mHeight);
        if (!v.empty()) std::memcpy(v.data(), cg->mPixels, v.size() * 4);
        return v;
    }
};

// --- resize ------------------------------------------------------------------------------

TEST_F(Transforms, ResizeChoosesTheTargetBufferOrANewOne) {
    // Positions and sizes are in hundredths of a pixel, and the far corner is included: 300, 300
    // names pixel (3, 3), so the whole 4 x 4 source is taken, and 200, 200 asks for a 2 x 2
    // result. The target already has that size, which is why its buffer must survive.
    ObjectNode* src = Layer("W0/src", 4, 4, 0xFF000001);
    Cg(src)->mAlpha = 1;
    ObjectNode* same = Layer("W0/same", 2, 2, 0);
    uint8_t* sameBuffer = Cg(same)->mImage;
    ASSERT_EQ(ResizeCG(src, same, 0, 0, 300, 300, 200, 200, 1, 10), 0);
    EXPECT_EQ(Cg(same)->mImage, sameBuffer);
    EXPECT_EQ(Cg(same)->mAlpha, 1);
    // Halving steps by two, so columns 0 and 2 of rows 0 and 2 are picked: numbers 1, 3, 9 and 11.
    EXPECT_EQ(All(same), (std::vector<uint32_t>{0xFF000001, 0xFF000003, 0xFF000009, 0xFF00000B}));

    // A shrink into a kept buffer keeps the allocation but takes the new
    // size, so growing back makes a new buffer.
    ObjectNode* kept = Layer("W0/kept", 4, 4, 0);
    Cg(kept)->mKeepBuffer = 1;
    uint8_t* keptBuffer = Cg(kept)->mImage;
    ASSERT_EQ(ResizeCG(src, kept, 0, 0, 300, 300, 200, 200, 1, 10), 0);
    EXPECT_EQ(Cg(kept)->mImage, keptBuffer);
    EXPECT_EQ(Cg(kept)->mBufWidth, 2);
    EXPECT_EQ(Cg(kept)->mWidth, 2);
    EXPECT_EQ(All(kept), All(same));
    ASSERT_EQ(ResizeCG(src, kept, 0, 0, 300, 300, 400, 400, 1, 10), 0);
    EXPECT_EQ(Cg(kept)->mWidth, 4);
    EXPECT_EQ(All(kept), All(src));

    // Without a target the source takes a new image of the new size.
    ASSERT_EQ(ResizeCG(src, nullptr, 0, 0, 300, 300, 800, 200, 0, 10), 0);
    EXPECT_EQ(Cg(src)->mWidth, 8);
    EXPECT_EQ(Cg(src)->mBufHeight, 2);
    // Width doubles and height halves. Result (1, 0) still falls on source column 0, number 1;
    // result (2, 1) falls on source (1, 2), number 1 + 2 * 4 + 1 = 10.
    EXPECT_EQ(Px(src, 1, 0), 0xFF000001u);
    EXPECT_EQ(Px(src, 2, 1), 0xFF00000Au);
}

TEST_F(Transforms, ResizeOfARecordIntoItselfReadsTheOldImage) {
    // Source and result are both 2 x 2, so this is a one-to-one copy whose target is also its
    // source. A pixel cleared or overwritten before it was read would show as a wrong number.
    ObjectNode* src = Layer("W0/src", 2, 2, 0xFF000001);
    ASSERT_EQ(ResizeCG(src, src, 0, 0, 100, 100, 200, 200, 1, 10), 0);
    EXPECT_EQ(All(src), (std::vector<uint32_t>{0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004}));
}

TEST_F(Transforms, EveryMethodFillsTheWholeResultAndUnknownOnesGiveTransparent) {
    // Going from 6 x 5 to 9 x 3 enlarges one direction and shrinks the other in the same call. The
    // last three codes name no method: the call still returns 0 and gives the asked size, but with
    // every pixel 0.
    for (uint8_t method : {10, 21, 31, 41, 51, 0, 22, 99}) {
        ObjectNode* src = Layer("W0/src", 6, 5, 0x80402010, false);
        ObjectNode* t = Layer("W0/t", 1, 1, 0);
        ASSERT_EQ(ResizeCG(src, t, 0, 0, 500, 400, 900, 300, 1, method), 0) << int(method);
        EXPECT_EQ(Cg(t)->mWidth, 9);
        EXPECT_EQ(Cg(t)->mHeight, 3);
        const bool known = method == 10 || method == 21 || method == 31 || method == 41 || method == 51;
        for (uint32_t v : All(t)) {
            // A flat image stays near flat (Lanczos loses a little per pass).
            if (known) {
                // Only the low byte is compared, and 0x0E to 0x12 pass.
                EXPECT_NEAR(static_cast<int>(v & 0xFF), 0x10, 2) << int(method);
            } else {
                EXPECT_EQ(v, 0u) << int(method);
            }
        }
        DeleteLayerTree(src);
        DeleteLayerTree(t);
    }
}

TEST_F(Transforms, NearestScalesTheTonedPixelsAndTheOthersTheImage) {
    ObjectNode* src = Layer("W0/src", 2, 2, 0xFF101010, false);
    CGRecord* cg = Cg(src);
    ASSERT_TRUE(ReallocCGBuffer(cg->mToneCache, 2, 2));
    FillCGPixels(cg->mToneCache, 2, 2, 0xFF202020);
    // From here mImage holds shade 0x10 and mPixels shade 0x20, so the shade of the result tells
    // which one a method read. Method 10 takes mPixels; 31, the only other one tried here, takes
    // mImage.
    cg->mPixels = cg->mToneCache;
    ObjectNode* t = Layer("W0/t", 2, 2, 0);
    ASSERT_EQ(ResizeCG(src, t, 0, 0, 100, 100, 200, 200, 1, 10), 0);
    EXPECT_EQ(Px(t, 1, 1), 0xFF202020u);
    ASSERT_EQ(ResizeCG(src, t, 0, 0, 100, 100, 200, 200, 1, 31), 0);
    EXPECT_EQ(Px(t, 1, 1), 0xFF101010u);
}

// --- rotation -------------------------------------------------------------------------

TEST_F(Transforms, RotationResultsAndTheirAlphaFlag) {
    // In these cases a turn by 0, 180 or 360 degrees leaves the alpha flag at 0, while other
    // angles set it, quarter turns included. The sign of the angle makes no difference to the
    // flag.
    struct Case {
        int32_t angle;
        uint8_t method;
        uint8_t alpha;  // the result's flag for a source without alpha
    } cases[] = {{0, 11, 0}, {360, 11, 0}, {180, 12, 0}, {-180, 11, 0}, {90, 11, 1}, {-90, 12, 1}, {45, 11, 1},
                 {45, 12, 1}, {30, 10, 1}, {270, 0, 1}};
    for (const Case& c : cases) {
        ObjectNode* src = Layer("W0/src", 4, 4, 0xFF000001);
        // 8 x 2 holds 16 pixels, just as 4 x 4 does, so a check of the pixel count alone would
        // wrongly reuse this buffer. The fill is a marker that must not survive.
        ObjectNode* t = Layer("W0/t", 8, 2, 0xDEADBEEF, false);
        ASSERT_EQ(RotateCG(src, t, c.angle, 1, c.method), 0) << c.angle;
        // A target of another size (even of the same pixel count) gets a new image.
        EXPECT_EQ(Cg(t)->mWidth, 4);
        EXPECT_EQ(Cg(t)->mHeight, 4);
        EXPECT_EQ(Cg(t)->mAlpha, c.alpha) << c.angle;
        // A new image starts transparent: nothing of the old bytes shows.
        for (uint32_t v : All(t)) EXPECT_NE(v, 0xDEADBEEFu) << c.angle << " " << int(c.method);
        // These two codes draw nothing, yet the call succeeds and leaves the cleared image.
        if (c.method == 10 || c.method == 0) {
            for (uint32_t v : All(t)) EXPECT_EQ(v, 0u);
        }
        DeleteLayerTree(src);
        DeleteLayerTree(t);
    }
}

TEST_F(Transforms, SpanRotationIntoATargetOfTheSizeKeepsItsPixelsAround) {
    // Equal sizes let the target keep its buffer, so pixels the turned image does not reach keep
    // their old value. Corner (0, 0) is about 4.2 pixels from the turning point (3, 3); turned
    // back by 45 degrees it falls outside the 6 x 6 source.
    ObjectNode* src = Layer("W0/src", 6, 6, 0xFF000001);
    ObjectNode* t = Layer("W0/t", 6, 6, 0x12345678, false);
    uint8_t* buffer = Cg(t)->mImage;
    ASSERT_EQ(RotateCG(src, t, 45, 1, 12), 0);
    EXPECT_EQ(Cg(t)->mImage, buffer);
    EXPECT_EQ(Px(t, 0, 0), 0x12345678u);
    EXPECT_EQ(Px(t, 3, 3), Px(src, 3, 3));
    ASSERT_EQ(RotateBilinearCG(src, src, 90, 1), 0);  // itself: read before written
    // The sum is 0xFF000006, the number of source pixel (5, 0). Its offset (2, -3) from (3, 3)
    // becomes (-3, -2), an anticlockwise quarter turn on screen.
    EXPECT_EQ(Px(src, 0, 1), 0xFF000000u + 6 * 0 + (6 - 1) + 1);
}

// --- combining --------------------------------------------------------------------------

TEST_F(Transforms, CompositeWithoutOpacityChangesNothing) {
    ObjectNode* s = Layer("W0/s", 2, 2, 0xFF00FF00, false);
    ObjectNode* d = Layer("W0/d", 3, 3, 0x80000080, false);
    // With opacity 0 even the destination's alpha flag stays as it was.
    Cg(s)->mOpacity = 0;
    CompositeAlphaCG(s, d, 0, 0);
    EXPECT_EQ(Cg(d)->mAlpha, 0);
    EXPECT_EQ(Px(d, 0, 0), 0x80000080u);
    Cg(s)->mOpacity = 256;
    CompositeAlphaCG(s, d, 2, -1);  // one pixel of overlap, at (2, 0)
    EXPECT_EQ(Cg(d)->mAlpha, 1);
    // Only the colour is compared, not the resulting alpha. An opaque source at full opacity
    // replaces it entirely, and the two neighbours show that nothing spilled over.
    EXPECT_EQ(Px(d, 2, 0) & 0x00FFFFFF, 0x0000FF00u);
    EXPECT_EQ(Px(d, 1, 0), 0x80000080u);
    EXPECT_EQ(Px(d, 2, 1), 0x80000080u);
}

TEST_F(Transforms, CombiningClipsThePlacedSource) {
    struct Case {
        int32_t x, y;
        // At (-1, 0) the source covers columns -1 and 0, so one column of two pixels remains. At
        // (-2, 0) it ends just before column 0. In the last case x + 2 does not fit in 32 bits, so
        // clipping must not depend on that sum.
        int changed;  // destination pixels that take the source
    } cases[] = {{0, 0, 4}, {1, 1, 1}, {-1, 0, 2}, {-1, -1, 1}, {2, 0, 0}, {0, 2, 0}, {-2, 0, 0},
                 {INT32_MIN, 0, 0}, {INT32_MAX, INT32_MAX, 0}};
    for (const Case& c : cases) {
        ObjectNode* s = Layer("W0/s", 2, 2, 0xFF000001);
        ObjectNode* d = Layer("W0/d", 2, 2, 0, false);
        DiffMaskCG(s, d, c.x, c.y);
        int changed = 0;
        // The destination starts as 0 and no source pixel is 0, so each covered pixel differs and
        // takes the source; counting non-zero pixels therefore counts the overlap.
        for (uint32_t v : All(d)) changed += v != 0;
        EXPECT_EQ(changed, c.changed) << c.x << "," << c.y;
        // The flag is set even when the source lies wholly outside.
        EXPECT_EQ(Cg(d)->mAlpha, 1);
        DeleteLayerTree(s);
        DeleteLayerTree(d);
    }
}

TEST_F(Transforms, MasksCompareWholePixels) {
    // The source holds numbers 1 and 2 against destinations full of number 1. The difference mask
    // writes 0 where the pixels match and the source pixel where they differ; the equality mask
    // does the reverse. The second pair differs in its lowest byte alone, which is enough.
    ObjectNode* s = Layer("W0/s", 2, 1, 0xFF000001);
    ObjectNode* diff = Layer("W0/diff", 2, 1, 0xFF000001, false);
    ObjectNode* equal = Layer("W0/equal", 2, 1, 0xFF000001, false);
    DiffMaskCG(s, diff, 0, 0);
    EqualMaskCG(s, equal, 0, 0);
    EXPECT_EQ(All(diff), (std::vector<uint32_t>{0, 0xFF000002}));
    EXPECT_EQ(All(equal), (std::vector<uint32_t>{0xFF000001, 0}));
}

TEST_F(Transforms, MixWeightsAndASmallerSecondSource) {
    // Both weights must give the second source exactly. Taken as a plain 255/256, the lower one
    // would turn 200 into 199.
    for (int32_t weight : {255, 256}) {
        ObjectNode* a = Layer("W0/a", 2, 2, 0x00000000, false);
        ObjectNode* b = Layer("W0/b", 2, 2, 0xC8C8C8C8, false);
        ObjectNode* d = Layer("W0/d", 2, 2, 0x11111111, false);
        MixCG(a, b, d, 0, 0, weight);
        EXPECT_EQ(All(d), std::vector<uint32_t>(4, 0xC8C8C8C8)) << weight;
        EXPECT_EQ(Cg(d)->mAlpha, 1);
        DeleteLayerTree(a);
        DeleteLayerTree(b);
        DeleteLayerTree(d);
    }
    // The second source is read only as far as it reaches.
    ObjectNode* a = Layer("W0/a", 4, 4, 0, false);
    ObjectNode* b = Layer("W0/b", 1, 2, 0xC8C8C8C8, false);
    ObjectNode* d = Layer("W0/d", 4, 4, 0x11111111, false);
    MixCG(a, b, d, 0, 0, 256);
    // The 1 x 2 source reaches only column 0 of rows 0 and 1. Elsewhere the destination keeps
    // 0x11111111, and not even the first source's zeros are written.
    EXPECT_EQ(Px(d, 0, 0), 0xC8C8C8C8u);
    EXPECT_EQ(Px(d, 0, 1), 0xC8C8C8C8u);
    EXPECT_EQ(Px(d, 1, 0), 0x11111111u);
    EXPECT_EQ(Px(d, 0, 2), 0x11111111u);
}

// --- crop and canvas ------------------------------------------------------------------

TEST_F(Transforms, AutoCropFindsTheVisibleBox) {
    // The 5 x 4 image is clear except for alpha 1 at (1, 1) and alpha 128 at (2, 2), and a pixel
    // counts when its alpha is above the threshold. Trimming just top and left starts the result
    // at (1, 1) and keeps the far edges: 5 - 1 = 4 wide, 4 - 1 = 3 high.
    struct Case {
        uint8_t sides, threshold;
        int32_t w, h;
        uint32_t first;  // the result's pixel (0, 0)
    } cases[] = {
        {0, 0, 5, 4, 0},             // no side: the whole image
        {15, 0, 2, 2, 0x01000000},   // alpha above 0: pixels (1, 1)-(2, 2)
        {15, 1, 1, 1, 0x80000000},   // above 1: pixel (2, 2) only
        {8 | 2, 0, 4, 3, 0x01000000},  // top and left only
        {15, 200, 5, 4, 0},          // a threshold of 128 or more counts every pixel
    };
    for (const Case& c : cases) {
        ObjectNode* s = Layer("W0/s", 5, 4, 0, false);
        Cg(s)->mAlpha = 1;
        Set(s, 1 * 5 + 1, 0x01000000);
        Set(s, 2 * 5 + 2, 0x80000000);
        ASSERT_EQ(AutoCropCG(s, nullptr, 0, c.sides, c.threshold), 0);
        EXPECT_EQ(Cg(s)->mWidth, c.w) << int(c.sides) << "/" << int(c.threshold);
        EXPECT_EQ(Cg(s)->mHeight, c.h) << int(c.sides) << "/" << int(c.threshold);
        EXPECT_EQ(Px(s, 0, 0), c.first);
        EXPECT_EQ(Cg(s)->mAlpha, 1);
        DeleteLayerTree(s);
    }
}

TEST_F(Transforms, AutoCropOfAnInvisibleImageLeavesOneTransparentPixel) {
    // White with alpha 0 is invisible despite its colour. Asking for a single side still reduces
    // both directions to one pixel, and that pixel gets the key colour, not the source's white or
    // the target's old value.
    ObjectNode* s = Layer("W0/s", 5, 4, 0x00FFFFFF, false);
    ObjectNode* t = Layer("W0/t", 1, 1, 0xFFFFFFFF, false);
    for (uint8_t sides : {15, 8, 1}) {
        ASSERT_EQ(AutoCropCG(s, t, 1, sides, 0), 0);
        EXPECT_EQ(Cg(t)->mWidth, 1);
        EXPECT_EQ(Cg(t)->mHeight, 1);
        EXPECT_EQ(Px(t, 0, 0), g_transparentKeyColor);
        EXPECT_EQ(Cg(t)->mAlpha, 1);
    }
    EXPECT_EQ(Cg(s)->mWidth, 5);
}

TEST_F(Transforms, CanvasMarginsGrowAndCut) {
    struct Case {
        // A positive margin adds pixels and a negative one cuts them. Left -1 makes source pixel
        // (1, 0), number 2, the new corner; top -1 makes it (0, 1), number 4. In the last case the
        // width is 3 + 2 - 4 = 1, all of it added margin. The alpha flag turns on in the cases
        // that add a margin and stays off where pixels are only cut.
        int32_t left, right, top, bottom;
        int32_t w, h;
        uint32_t corner;  // the result's pixel (0, 0)
        uint8_t alpha;
    } cases[] = {
        {0, 0, 0, 0, 3, 2, 0xFF000001, 0},
        {1, 0, 0, 1, 4, 3, g_transparentKeyColor, 1},
        {-1, 0, 0, -1, 2, 1, 0xFF000002, 0},
        {0, -2, -1, 0, 1, 1, 0xFF000004, 0},
        {2, -4, 0, 0, 1, 2, g_transparentKeyColor, 1},  // the image cut away, the margin kept
    };
    for (const Case& c : cases) {
        ObjectNode* s = Layer("W0/s", 3, 2, 0xFF000001);
        ASSERT_EQ(ResizeCanvasCG(s, nullptr, 0, c.left, c.right, c.top, c.bottom), 0) << c.left << c.right;
        EXPECT_EQ(Cg(s)->mWidth, c.w);
        EXPECT_EQ(Cg(s)->mHeight, c.h);
        EXPECT_EQ(Px(s, 0, 0), c.corner) << c.left << c.right << c.top << c.bottom;
        EXPECT_EQ(Cg(s)->mAlpha, c.alpha);
        DeleteLayerTree(s);
    }
    ObjectNode* s = Layer("W0/s", 3, 2, 0xFF000001);
    ObjectNode* t = Layer("W0/t", 3, 2, 0);
    // One pixel on every side gives 5 x 4. The source's first pixel moves to (1, 1) and its last,
    // number 6, from (2, 1) to (3, 2); (4, 3) lies in the new border. The third argument is 1 with
    // a target and 0 without.
    ASSERT_EQ(ResizeCanvasCG(s, t, 1, 1, 1, 1, 1), 0);
    EXPECT_EQ(Px(t, 1, 1), 0xFF000001u);
    EXPECT_EQ(Px(t, 3, 2), 0xFF000006u);
    EXPECT_EQ(Px(t, 4, 3), g_transparentKeyColor);
}

TEST_F(Transforms, CanvasLeavingNoPixelIsRefused) {
    // Widths of 0, -1 and far below zero must all be refused, with the source left as it was.
    for (int32_t cut : {-3, -4, INT32_MIN}) {
        ObjectNode* s = Layer("W0/s", 3, 2, 0xFF000001);
        // Clearing first makes the count of exactly one box belong to this call.
        ClearState();
        EXPECT_EQ(ResizeCanvasCG(s, nullptr, 0, cut, 0, 0, 0), -1);
        ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
        EXPECT_EQ(plat::RecordedBoxes()[0].text, reinterpret_cast<const char*>(u8"リサイズ後のサイズが不正です。"));
        EXPECT_EQ(Cg(s)->mWidth, 3);
        EXPECT_EQ(Px(s, 0, 0), 0xFF000001u);
        DeleteLayerTree(s);
    }
    ObjectNode* s = Layer("W0/s", 3, 2, 0xFF000001);
    ClearState();
    // Growth can fail too: a width of 3 + 9000 = 9003 gives -1 with an error code, and the source
    // keeps its size.
    EXPECT_EQ(ResizeCanvasCG(s, nullptr, 0, 0, 9000, 0, 0), -1);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(Cg(s)->mWidth, 3);
}

}  // namespace
