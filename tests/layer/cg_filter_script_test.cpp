// Filters through command 2 in assembled scripts: the parameters reach the
// filters, the results land in the right layer, and a toned layer keeps them.
#include "cg_script_fixture.h"
#include "layer/tone.h"

using cgscript::Cg;
using cgscript::CgScript;

namespace {

uint32_t PixelOf(const CGRecord* cg, int32_t x, int32_t y) {
    uint32_t v = 0;
    EXPECT_TRUE(CgPixelAt(cg, x, y, &v));
    return v;
}

}  // namespace

TEST_F(CgScript, FiltersThroughTheOperationCommand) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
.var int width
.var int pixel
*SYSTEM_START
cg name="a", priority=1, image="bg.bmp"
cg name="b", priority=2, image="bg.bmp"
cg name="c", priority=3, image="bg.bmp"
cg name="d", priority=4, image="bg.bmp", tone=16744576
cgop src="a", negative=1, x0=1, y0=1, x1=4, y1=3
cgop src="b", target1="m", mirror=1
cgop src="b", target1="f", fillalpha=1, a=128, x1=3
cgop src="c", blurh=1, a=1, y0=2, y1=2
cgop src="d", threshold=1, a=1
cgquery name="a", width=1, target=width
cgquery name="a", pixel=1, px=0, py=0, target=pixel
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    // In place: the layer holds the 4 x 3 rectangle, negated.
    EXPECT_EQ(GetVarElementInt(1000, 0), 4);
    EXPECT_EQ(GetVarElementInt(1001, 0), 0xFFFFFF - 0x11);  // the colour without alpha
    EXPECT_EQ(Cg("W0/a")->mHeight, 3);
    // To a target: a new layer of the whole mirrored image; the source keeps its own.
    const CGRecord* m = Cg("W0/m");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mWidth, 8);
    EXPECT_EQ(PixelOf(m, 0, 2), 0xFF000000u | (7 * 16 + 2));
    EXPECT_EQ(PixelOf(Cg("W0/b"), 0, 2), 0xFF000002u);
    // The alpha fill of the left half gives the target per-pixel alpha.
    const CGRecord* f = Cg("W0/f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mWidth, 8);
    EXPECT_EQ(f->mAlpha, 1);
    EXPECT_EQ(PixelOf(f, 3, 5) >> 24, 128u);
    EXPECT_EQ(PixelOf(f, 4, 5) >> 24, 255u);
    // A horizontal box blur of row 2: (0x02 + 0x12) / 2 at the first column.
    const CGRecord* c = Cg("W0/c");
    EXPECT_EQ(c->mHeight, 1);
    EXPECT_EQ(PixelOf(c, 0, 0) & 0xFF, (0x02u + 0x12u) / 2);
    EXPECT_EQ(PixelOf(c, 3, 0) & 0xFF, (0x22u + 0x32u + 0x42u) / 3);
    // The toned layer: the threshold went into its own image, and the tone
    // copy made from it at the next composition shows it toned.
    CGRecord* d = Cg("W0/d");
    EXPECT_EQ(d->mPixels, d->mImage);
    EXPECT_EQ(d->mImage[0], 0);       // (0, 0) is black: 0 < 3
    EXPECT_EQ(d->mImage[4 * 5], 255);  // (5, 0): 0x50 >= 3
    ASSERT_EQ(UpdateToneCache(d), 0);
    EXPECT_EQ(PixelOf(d, 5, 0) & 0xFFFF, 0xFFFFu);
    EXPECT_GT((PixelOf(d, 0, 0) >> 16) & 0xFF, 0u);  // red lifted by the tone
}
