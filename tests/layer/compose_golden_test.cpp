// Composition on small fixed scenes: clearing, blending, occlusion, rule
// transitions, nested groups, group images, blit clipping and the weights.
#include <gtest/gtest.h>

#include "compose_fixture.h"
#include "layer/tone.h"

namespace {

using ComposeGolden = ComposeTest;

TEST_F(ComposeGolden, UncoveredAreaIsClearedThenLayersDrawn) {
    FillSet(0xFFFFFFFFu);
    Solid("W0/a", 1, 10, 5, 4, 3, Bgra(1, 2, 3, 255));
    DirtyAll();
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(At(0, 0), 0u);
    EXPECT_EQ(At(10, 5), Bgra(1, 2, 3, 255));
    EXPECT_EQ(At(13, 7), Bgra(1, 2, 3, 255));
    EXPECT_EQ(At(14, 7), 0u);
    EXPECT_EQ(At(13, 8), 0u);
    EXPECT_EQ(window.mPainted, 1);
}

TEST_F(ComposeGolden, OpacityAndPerPixelAlpha) {
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(10, 20, 30, 255));
    ObjectNode* top = Solid("W0/top", 2, 0, 0, 8, 8, Bgra(250, 120, 30, 255));
    Cg(top)->mOpacity = 64;  // below 128: every path is d + ((s - d) * 64 >> 8)
    Solid("W0/sprite", 3, 20, 20, 5, 3, Bgra(200, 100, 0, 255), 1);
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(At(3, 3), Bgra(70, 45, 30, 255));
    EXPECT_EQ(At(8, 3), Bgra(10, 20, 30, 255));
    EXPECT_EQ(At(20, 20), Bgra(200, 100, 0, 255));  // an opaque pixel shows its colour on every path
    EXPECT_EQ(At(24, 22), Bgra(200, 100, 0, 255));
    EXPECT_EQ(At(25, 22), Bgra(10, 20, 30, 255));
}

TEST_F(ComposeGolden, EveryModeInAStrip) {
    const uint32_t back = Bgra(100, 150, 200, 255), layer = Bgra(60, 128, 250, 255);
    Solid("W0/bg", 0, 0, 0, 64, 48, back);
    std::string names[kBlendModeCount];
    for (int m = 0; m < kBlendModeCount; ++m) {
        names[m] = "W0/m" + std::to_string(m);
        Cg(Solid(names[m].c_str(), 1 + m, 3 * m, 0, 3, 2, layer))->mBlend = static_cast<uint8_t>(m);
    }
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    // Hand-worked bytes of a few modes (B, G, R, A of layer over backdrop).
    EXPECT_EQ(At(0, 0), layer);                         // normal
    EXPECT_EQ(At(3, 1), Bgra(160, 255, 255, 255));      // add
    EXPECT_EQ(At(6, 0), Bgra(0, 0, 50, 0));             // subtract: layer minus backdrop, alpha too
    EXPECT_EQ(At(9, 0), Bgra(23, 75, 196, 255));        // multiply row: (d * (s + 1)) >> 8
    EXPECT_EQ(At(24, 1), Bgra(40, 22, 50, 0));          // difference
    // Every table mode: T[s][d] per byte from the mode formulas.
    const int s[4] = {60, 128, 250, 255}, d[4] = {100, 150, 200, 255};
    for (int m = 4; m < kBlendModeCount; ++m) {
        if (m == 5) continue;  // screen's plain row takes pairs through 256ths
        uint32_t want = 0;
        for (int c = 0; c < 4; ++c) want |= static_cast<uint32_t>(BlendModeFormula(m, s[c], d[c])) << (8 * c);
        for (int x = 3 * m; x < 3 * m + 3; ++x) EXPECT_EQ(At(x, 1), want) << "mode " << m << " x " << x;
    }
    EXPECT_EQ(At(60, 0), back);
}

// A layer whose drawing fails loudly: its rule layer has another size, so
// drawing it reports 100310. Whatever hides it keeps the report away.
struct OccluderCase {
    const char* name;
    std::function<void(ComposeTest&, ObjectNode* top)> change;
    bool hides;
};

TEST_F(ComposeGolden, OnlyOpaqueImageLayersWithPixelsOcclude) {
    const OccluderCase cases[] = {
        {"opaque normal layer", [](ComposeTest&, ObjectNode*) {}, true},
        {"rule path at progress 256", [](ComposeTest&, ObjectNode* t) { std::strcpy(Cg(t)->mRulePath, "nothing"); }, true},
        {"opacity 255", [](ComposeTest&, ObjectNode* t) { Cg(t)->mOpacity = 255; }, false},
        {"blend mode 1", [](ComposeTest&, ObjectNode* t) { Cg(t)->mBlend = 1; }, false},
        {"per-pixel alpha", [](ComposeTest&, ObjectNode* t) { Cg(t)->mAlpha = 1; }, false},
        {"rule path below 256",
         [](ComposeTest&, ObjectNode* t) {
             std::strcpy(Cg(t)->mRulePath, "nothing");
             Cg(t)->mProgress = 255;
         },
         false},
        {"no pixels", [](ComposeTest&, ObjectNode* t) { FreeCGPixels(Cg(t)); }, false},
        {"textured", [](ComposeTest&, ObjectNode* t) { Cg(t)->mTexState = 1; }, false},
        {"one column short", [](ComposeTest&, ObjectNode* t) { Cg(t)->mX = 1; }, false},
    };
    for (const OccluderCase& c : cases) {
        ObjectNode* rule = Solid("W0/rule", 1, 0, 0, 2, 2, 0);
        Cg(rule)->mVisible = 0;
        ObjectNode* trap = Solid("W0/trap", 2, 0, 0, 64, 48, Bgra(9, 9, 9, 255));
        std::strcpy(Cg(trap)->mRulePath, "rule");
        Cg(trap)->mProgress = 100;
        ObjectNode* top = Solid("W0/top", 3, 0, 0, 64, 48, Bgra(1, 2, 3, 255));
        c.change(*this, top);
        DirtyAll();
        const int result = Frame();
        EXPECT_EQ(result, c.hides ? 0 : -1) << c.name;
        EXPECT_EQ(LastErrorCode(), c.hides ? 0 : 100310) << c.name;
        for (ObjectNode* n : {top, trap, rule}) DeleteLayerTree(n);
        ClearState();
    }
    // A full-size group over the background is no occluder: the background is
    // drawn under it on the group's first composition.
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(5, 6, 7, 255));
    Group("W0/g", 2, 64, 48);
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(At(30, 30), Bgra(5, 6, 7, 255));
}

TEST_F(ComposeGolden, RuleTransitions) {
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(0, 0, 0, 255));
    ObjectNode* rule = Layer("W0/rule", 2, 0, 0, 64, 48, [](int x, int) { return Bgra(4 * x, 0, 0, 255); });
    Cg(rule)->mVisible = 0;
    ObjectNode* fade = Solid("W0/fade", 3, 0, 0, 64, 48, Bgra(200, 100, 50, 255));
    CGRecord* f = Cg(fade);
    std::strcpy(f->mRulePath, "rule");
    struct Step {
        int16_t progress, vague;
        const char* rulePath;
        uint32_t left, right;  // columns 0 and 63
    };
    const uint32_t shown = Bgra(200, 100, 50, 255), hidden = Bgra(0, 0, 0, 255);
    const Step steps[] = {
        {0, 256, "rule", hidden, hidden},       // progress 0 is not drawn
        {256, 256, "rule", shown, shown},       // complete: drawn without the rule
        {128, 256, "rule", hidden, shown},      // hard edge: rule bytes from 128 show
        {128, 256, "missing", shown, shown},    // a rule path naming no layer: as none
    };
    for (const Step& s : steps) {
        f->mProgress = s.progress;
        f->mVague = s.vague;
        std::strcpy(f->mRulePath, s.rulePath);
        DirtyAll();
        ASSERT_EQ(Frame(), 0) << s.progress;
        EXPECT_EQ(At(0, 10), s.left) << s.progress << " " << s.rulePath;
        EXPECT_EQ(At(63, 10), s.right) << s.progress << " " << s.rulePath;
        if (s.progress == 128 && std::strcmp(s.rulePath, "rule") == 0) {
            EXPECT_EQ(At(31, 10), hidden);
            EXPECT_EQ(At(32, 10), shown);
        }
    }
    // A rule layer without pixels is no rule layer.
    FreeCGPixels(Cg(rule));
    std::strcpy(f->mRulePath, "rule");
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(At(0, 10), shown);
    // A rule path that cannot be resolved ends the composition.
    std::strcpy(f->mRulePath, "dir/a b");
    DirtyAll();
    EXPECT_EQ(Frame(), -1);
}

TEST_F(ComposeGolden, SkipsAndRefusals) {
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(10, 10, 10, 255));
    ObjectNode* tex = Solid("W0/tex", 2, 0, 0, 8, 8, Bgra(99, 99, 99, 255));
    Cg(tex)->mTexState = 1;
    ObjectNode* far = Solid("W0/far", 3, 0, 0, 8, 8, Bgra(77, 77, 77, 255));
    Cg(far)->mX = (int64_t{1} << 32) + 5;  // cut to 32 bits this would land at x = 5
    // Positions at the ends of 64 bits, summed over groups, draw nowhere.
    Cg(Solid("W0/low", 4, 0, 0, 8, 8, Bgra(66, 66, 66, 255)))->mX = INT64_MIN;
    ObjectNode* edge = Group("W0/edge", 5, 0, 0, INT64_MAX - 2, INT64_MAX - 2);
    Cg(edge)->mWidth = Cg(edge)->mHeight = 0;
    Solid("W0/edge/child", 1, 100, 100, 8, 8, Bgra(55, 55, 55, 255));
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(At(6, 2), Bgra(10, 10, 10, 255));
    EXPECT_EQ(At(0, 0), Bgra(10, 10, 10, 255));
    // Nothing changed since the last paint: not composed, but painted.
    FillSet(0x12345678u);
    window.mPainted = 0;
    set->mDirty = 1;
    set->mChanged = 0;
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(At(6, 2), 0x12345678u);
    EXPECT_EQ(window.mPainted, 1);
    // A hidden window or set is not composed at all.
    window.mPainted = 0;
    window.mVisible = 0;
    DirtyAll();
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(window.mPainted, 0);
    // A set of width 0 composes nothing (and writes nowhere).
    window.mVisible = 1;
    set->mWidth = 0;
    DirtyAll();
    EXPECT_EQ(Frame(), 0);
    set->mWidth = 64;
    EXPECT_EQ(At(6, 2), 0x12345678u);
    // The quit flag is the result when composition itself succeeds.
    g_quitFlag.store(1);
    DirtyAll();
    EXPECT_EQ(ComposeWindow(&window), 1);
}

TEST_F(ComposeGolden, TonedLayerLooksTheSameEveryTime) {
    ObjectNode* toned = Layer("W0/t", 1, 0, 0, 64, 48, [](int x, int y) { return Bgra(4 * x, 5 * y, 90, 255); });
    Cg(toned)->mTone = 0xC08040;
    Cg(toned)->mSaturation = 200;
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    const std::vector<uint8_t> first = Image();
    EXPECT_NE(first[0 * 4 + 2], 90);  // the tone changed something
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(Image(), first);
    EXPECT_EQ(At(Cg(toned), 10, 10), At(10, 10));
}

TEST_F(ComposeGolden, NestedGroupsClipToSizedAncestors) {
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(1, 1, 1, 255));
    const uint32_t red = Bgra(0, 0, 255, 255), green = Bgra(0, 255, 0, 255), blue = Bgra(255, 0, 0, 255);
    ObjectNode* g = Group("W0/g", 2, 8, 8, 20, 10);
    (void)g;
    Solid("W0/g/big", 1, -4, -4, 16, 16, red);
    // A group without a size contains without clipping.
    ObjectNode* z = CreateNode(g_layerRoot, "W0/z", 1, 3);
    CGRecord* zc = CreateNodeCG(z);
    zc->mWidth = zc->mHeight = 0;
    zc->mX = 40;
    zc->mY = 30;
    Solid("W0/z/child", 1, 2, 2, 4, 4, green);
    // Sized inside sized: both boxes limit, offsets add up.
    Group("W0/g/inner", 2, 4, 4, 6, 6);  // window box (26..29, 16..19), cut by g to 26..27
    Solid("W0/g/inner/px", 1, 0, 0, 4, 4, blue);
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(At(19, 10), Bgra(1, 1, 1, 255));
    EXPECT_EQ(At(20, 10), red);
    EXPECT_EQ(At(27, 15), red);
    EXPECT_EQ(At(28, 17), Bgra(1, 1, 1, 255));
    EXPECT_EQ(At(26, 16), blue);
    EXPECT_EQ(At(27, 17), blue);
    EXPECT_EQ(At(42, 32), green);
    EXPECT_EQ(At(45, 35), green);
    EXPECT_EQ(At(46, 35), Bgra(1, 1, 1, 255));
}

TEST_F(ComposeGolden, GroupImageFlattensChildren) {
    EXPECT_EQ(g_composeGroupImage, &ComposeGroupImage);
    ObjectNode* g = Group("W0/g", 2, 8, 8);
    CGRecord* gc = Cg(g);
    ClearCGPixels(gc->mImage, 8, 8);
    Solid("W0/g/a", 1, 0, 0, 8, 8, Bgra(10, 20, 30, 255));
    Solid("W0/g/b", 2, 4, 4, 8, 8, Bgra(200, 0, 0, 255));
    gc->mAlpha = 1;
    gc->mDirty = 1;
    gc->mDirtyRect = Rect64{0, 0, 7, 7};
    ASSERT_EQ(ComposeGroupImage(g), 0);
    EXPECT_EQ(gc->mAlpha, 0);
    EXPECT_EQ(At(gc, 3, 3), Bgra(10, 20, 30, 255));
    EXPECT_EQ(At(gc, 4, 4), Bgra(200, 0, 0, 255));
    EXPECT_EQ(At(gc, 7, 7), Bgra(200, 0, 0, 255));
    EXPECT_EQ(ComposeGroupImage(nullptr), 0);
}

TEST(ComposeBlit, OverlapCasesPerAxis) {
    struct Case {
        int64_t src;
        int32_t size;
        int64_t clip;
        int32_t clipSize;
        uint8_t overlapCase;
        int32_t width, dst, offset;
    };
    const Case cases[] = {
        {10, 5, 0, 100, 0, 5, 10, 0},
        {98, 5, 0, 100, 1, 2, 98, 0},
        {-3, 5, 0, 100, 2, 2, 0, 3},
        {-3, 200, 0, 100, 3, 100, 0, 3},
        {200, 5, 0, 100, 1, 0, 0, 0},                     // right of the clip: no overlap
        {-50, 5, 0, 100, 2, 0, 0, 0},                     // left of it
        {(int64_t{1} << 32) + 5, 5, 0, 100, 1, 0, 0, 0},  // far away, never wrapped into view
    };
    for (const Case& c : cases) {
        BlitRect r{};
        r.mSrcX = c.src;
        r.mSrcWidth = c.size;
        r.mClipX = c.clip;
        r.mClipWidth = c.clipSize;
        r.mSrcY = 0;
        r.mSrcHeight = 1;
        r.mClipY = 0;
        r.mClipHeight = 1;
        ClipBlitRect(r);
        EXPECT_EQ(r.mCaseX, c.overlapCase) << c.src;
        EXPECT_EQ(r.mWidth, c.width) << c.src;
        if (c.width > 0) {
            EXPECT_EQ(r.mDstX, c.dst) << c.src;
            EXPECT_EQ(r.mOffsetX, c.offset) << c.src;
        }
    }
}

TEST(ComposeWeights, HardEdgeSoftEdgeAndOpacity) {
    CGRecord layer{};
    layer.mOpacity = 256;
    layer.mVague = 256;
    layer.mProgress = 1;  // only rule byte 255 shows
    BuildTransitionWeights(&layer);
    EXPECT_EQ(g_transitionWeights[254], 0);
    EXPECT_EQ(g_transitionWeights[255], 256);
    layer.mProgress = -5;  // below 0: nothing shows
    BuildTransitionWeights(&layer);
    for (int k = 0; k < 256; ++k) EXPECT_EQ(g_transitionWeights[k], 0);
    layer.mVague = 128;
    layer.mProgress = 128;  // e = 64k - 8064
    BuildTransitionWeights(&layer);
    EXPECT_EQ(g_transitionWeights[0], -8063);
    EXPECT_EQ(g_transitionWeights[126], 1);
    EXPECT_EQ(g_transitionWeights[127], 65);
    EXPECT_EQ(g_transitionWeights[130], 256);
    layer.mOpacity = 128;
    BuildTransitionWeights(&layer);
    EXPECT_EQ(g_transitionWeights[127], 32);
    EXPECT_EQ(g_transitionWeights[255], 128);
    EXPECT_EQ(g_transitionWeights[0], -4032);
}

}  // namespace
