// The transforms through assembled scripts: command 2's parameters reach the
// resize, rotation, combining and canvas routines, and their results land
// in the layers the script names.
#include "cg_script_fixture.h"

using cgscript::Cg;
using cgscript::CgScript;

namespace {

uint32_t Px(const CGRecord* cg, int x, int y) {
    uint32_t v = 0;
    EXPECT_TRUE(CgPixelAt(cg, x, y, &v)) << x << "," << y;
    return v;
}

}  // namespace

TEST_F(CgScript, TransformsReachTheirLayers) {
    WriteBmp("bg.bmp", 8, 6);
    Start(R"(
*SYSTEM_START
cg name="a", priority=1, image="bg.bmp"
cgop src="a", target1="big", resize=1, width=16, height=12
cgop src="a", target1="cubic", bicubic=1, width=4, height=3
cgop src="a", target1="soft", lanczos=1, width=3, height=2
cgop src="a", target1="smooth", supersample=1, width=5, height=5
cgop src="a", target1="half", rotate=1, a=180
cgop src="a", target1="back", rotate=1, a=-90
cgop src="a", target1="quarter", rotate=1, a=270
cgop src="a", target1="framed", canvas=1, x0=1, y0=0, x1=0, y1=2
cgop src="a", canvas=1, x0=-8, y0=0, x1=0, y1=0
*IDLE
wait frames=60
goto IDLE
)");
    RunPasses(1);
    const CGRecord* a = Cg("W0/a");
    ASSERT_NE(a, nullptr);
    // The last line's margins leave no pixel: refused, the image kept.
    ASSERT_EQ(a->mWidth, 8);
    ASSERT_EQ(a->mHeight, 6);

    const CGRecord* big = Cg("W0/big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->mWidth, 16);
    EXPECT_EQ(big->mHeight, 12);
    EXPECT_EQ(Px(big, 7, 9), Px(a, 3, 4));
    for (const char* name : {"W0/cubic", "W0/soft", "W0/smooth"}) {
        const CGRecord* r = Cg(name);
        ASSERT_NE(r, nullptr) << name;
        EXPECT_GT(r->mWidth, 1) << name;
        EXPECT_EQ(Px(r, 0, 0) >> 24, 0xFFu) << name;
    }

    const CGRecord* half = Cg("W0/half");
    ASSERT_NE(half, nullptr);
    EXPECT_EQ(Px(half, 0, 0), Px(a, 7, 5));
    EXPECT_EQ(half->mAlpha, a->mAlpha);
    // A negative angle turns like its positive equivalent.
    const CGRecord* back = Cg("W0/back");
    const CGRecord* quarter = Cg("W0/quarter");
    ASSERT_NE(back, nullptr);
    ASSERT_NE(quarter, nullptr);
    EXPECT_EQ(std::memcmp(back->mPixels, quarter->mPixels, 8 * 6 * 4), 0);
    EXPECT_EQ(back->mAlpha, 1);

    const CGRecord* framed = Cg("W0/framed");
    ASSERT_NE(framed, nullptr);
    EXPECT_EQ(framed->mWidth, 9);
    EXPECT_EQ(framed->mHeight, 8);
    EXPECT_EQ(Px(framed, 1, 0), Px(a, 0, 0));
    EXPECT_EQ(Px(framed, 0, 0) >> 24, 0u);
}
