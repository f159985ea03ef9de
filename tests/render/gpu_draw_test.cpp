// GPU layer drawing read back from the software device: placement and the
// texture-coordinate offsets, rotation about the pivot, every blend mode's
// states against its formula, the two effect passes, the skip rules, and
// scenes of the composition tests against the CPU compositor.
#include "gpu_fixture.h"

namespace {

using namespace gputest;

using GpuDraw = GpuTest;

// Point sampling puts texel (i, j) of a layer at hundredths (1000, 300) on
// pixel (10 + i, 3 + j) exactly, the half-pixel edges and the quarter-texel
// offsets of the texture coordinates included.
TEST_F(GpuDraw, LayerTexelsLandOnTheirPixels) {
    g_samplerMagFilter = g_samplerMinFilter = 0;
    ObjectNode* grad = Layer("W0/b", 2, 0, 0, 20, 10, [](int x, int y) { return Bgra(10 * x, 20 * y, 7, 255); });
    Texture(grad);
    Cg(grad)->mX100 = 1000;
    Cg(grad)->mY100 = 300;
    ObjectNode* rb = Readback();
    const std::vector<uint32_t> px = FrameOf(rb);
    EXPECT_EQ(px[3 * 64 + 10], Bgra(0, 0, 7, 255));
    EXPECT_EQ(px[12 * 64 + 29], Bgra(190, 180, 7, 255));
    EXPECT_EQ(px[3 * 64 + 9], 0u);
    EXPECT_EQ(px[13 * 64 + 29], 0u);
    EXPECT_EQ(px[12 * 64 + 30], 0u);
}

// mRotZ 9000 turns the layer a quarter about its pivot: texel (i, j) of a
// layer at (10, 10) with its pivot at (12, 11) lands on (13 - j, 9 + i).
TEST_F(GpuDraw, RotationAboutThePivot) {
    g_samplerMagFilter = g_samplerMinFilter = 0;
    ObjectNode* n = Layer("W0/a", 1, 10, 10, 4, 2, [](int x, int y) { return Bgra(40 * x + 1, 100 * y + 1, 0, 255); });
    Texture(n);
    CGRecord* cg = Cg(n);
    cg->mPivotX = 1200;
    cg->mPivotY = 1100;
    cg->mRotZ = 9000;
    const std::vector<uint32_t> px = FrameOf(Readback());
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(px[(9 + i) * 64 + 13 - j], Bgra(40 * i + 1, 100 * j + 1, 0, 255)) << i << "," << j;
        }
    }
    EXPECT_EQ(px[10 * 64 + 10], 0u);  // where it stood unturned
}

// Each mode's fixed-function states over an opaque backdrop d, for a texel
// (tc, ta) at opacity o, against the mode's formula (o' = o / 255,
// c = tc o', a = ta o').
TEST_F(GpuDraw, EveryBlendModeAgainstItsFormula) {
    const int d = 150, tc = 200, ta = 160, o = 200;
    Texture(Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(d, d, d, 255)));
    const double D = d / 255.0, Tc = tc / 255.0, op = o / 255.0, a = ta / 255.0 * op, c = Tc * op;
    struct Case {
        int mode;
        double expected;
    } cases[] = {
        {0, Tc * a + D * (1 - a)},           {1, std::min(1.0, D + Tc * a)},
        {2, std::max(0.0, D - c * a)},       {3, D * (c * a + (1 - a))},
        {5, c * a * (1 - D) + D},            {6, std::max(c, D)},
        {7, std::min(c * a + (1 - a), D)},   {9, c * (1 - D) + D * (1 - c)},
        {4, Tc * a + D * (1 - a)},           {13, Tc * a + D * (1 - a)},  // modes without states: as mode 0
        {98, Tc * a + D * (1 - a)},
    };
    std::string names[std::size(cases)];
    for (size_t i = 0; i < std::size(cases); ++i) {
        names[i] = "W0/m" + std::to_string(i);
        ObjectNode* n = Solid(names[i].c_str(), 2 + static_cast<int64_t>(i), 4 * static_cast<int64_t>(i), 0, 2, 2,
                              Bgra(tc, tc, tc, ta));
        Texture(n);
        Cg(n)->mBlend = static_cast<uint8_t>(cases[i].mode);
        Cg(n)->mOpacity = o;
    }
    const std::vector<uint32_t> px = FrameOf(Readback());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const int want = static_cast<int>(std::lround(cases[i].expected * 255));
        for (int ch = 0; ch < 3; ++ch) {
            EXPECT_NEAR(Channel(px[64 + 4 * i], ch), want, 1) << "mode " << cases[i].mode << " channel " << ch;
        }
    }
    // Mode 2 takes the layer from the target, unlike the CPU subtract.
    EXPECT_LT(Channel(px[64 + 8], 2), d);
}

// Opacity 256 draws with the byte 255, not a wrapped 0.
TEST_F(GpuDraw, FullOpacityDrawsOpaque) {
    ObjectNode* rb = Readback();
    Texture(Solid("W0/a", 1, 0, 0, 4, 4, Bgra(200, 200, 200, 255)));
    Cg(FindNodeByPath(g_layerRoot, "W0/a", 0))->mOpacity = 256;
    EXPECT_EQ(FrameOf(rb)[0], Bgra(200, 200, 200, 255));  // 255 / 255 over nothing
}

// The rule pass: nothing at progress 0, everything at 256, and in between a
// pixel's alpha is saturate((fade - rule red / 2) * vague) with the fade value
// (progress / 256) * (1 / vague + 0.5). The rule holds four flat bands, so
// the filter's neighbours agree inside each.
TEST_F(GpuDraw, RulePassThresholdAndCrossFade) {
    ObjectNode* rule = Layer("W0/rule", 1, 0, 0, 64, 48, [](int x, int) { return Bgra(0, 0, 64 * (x / 16), 255); });
    Texture(rule);
    Cg(rule)->mVisible = 0;
    ObjectNode* n = Solid("W0/fade", 2, 0, 0, 64, 48, Bgra(200, 100, 50, 255));
    Texture(n);
    CGRecord* f = Cg(n);
    std::strcpy(f->mRulePath, "rule");
    ObjectNode* rb = Readback();
    for (int16_t vague : {256, 8}) {
        for (int16_t progress : {0, 100, 128, 256}) {
            f->mVague = vague;
            f->mProgress = progress;
            const std::vector<uint32_t> px = FrameOf(rb);
            const double fade = (progress / 256.0) * (1.0 / vague + 0.5);
            for (int x = 2; x < 64; x += 16) {
                const double edge = std::clamp((fade - 0.5 * (64 * (x / 16)) / 255.0) * vague, 0.0, 1.0);
                // Drawn source over nothing: the alpha is edge * edge.
                EXPECT_NEAR(Channel(px[10 * 64 + x], 3), edge * edge * 255, 1.5)
                    << "vague " << vague << " progress " << progress << " x " << x;
            }
        }
    }
    // With vague 0 the rule is not used; a second image cross-fades instead.
    ObjectNode* second = Solid("W0/second", 3, 0, 0, 64, 48, Bgra(0, 0, 250, 255));
    Texture(second);
    Cg(second)->mVisible = 0;
    std::strcpy(f->mSubPath, "second");
    f->mVague = 0;
    f->mFade = 64;
    const uint32_t p = FrameOf(rb)[5 * 64 + 5];
    EXPECT_NEAR(Channel(p, 0), 150, 1);  // 200 * 3/4
    EXPECT_NEAR(Channel(p, 2), 100, 1);  // 50 * 3/4 + 250 / 4
    // A rule path that cannot be resolved ends the walk; one that names no
    // layer means no rule.
    std::strcpy(f->mRulePath, "dir/a b");
    EXPECT_EQ(DrawLayerTreeGpu(w0), -1);
}

TEST_F(GpuDraw, SkippedLayersAndALayerWithoutPixelsEndingItsGroup) {
    ObjectNode* rb = Readback();
    g_samplerMagFilter = g_samplerMinFilter = 0;
    struct Layer {
        const char* name;
        int64_t x;
        void (*change)(CGRecord*);
        bool drawn;
    } layers[] = {
        {"W0/a", 0, [](CGRecord*) {}, true},
        {"W0/b", 4, [](CGRecord* c) { c->mVisible = 0; }, false},
        {"W0/c", 8, [](CGRecord* c) { c->mOpacity = 0; }, false},
        {"W0/d", 12, [](CGRecord* c) { c->mTexState = 0; }, false},
        {"W0/e", 16, [](CGRecord* c) { FreeCGPixels(c); }, false},
        {"W0/f", 20, [](CGRecord*) {}, false},  // after a layer without pixels
    };
    int priority = 1;
    for (const Layer& l : layers) {
        ObjectNode* n = Solid(l.name, priority++, l.x, 0, 4, 4, Bgra(9, 9, 9, 255));
        Texture(n);
        l.change(Cg(n));
    }
    const std::vector<uint32_t> px = FrameOf(rb);
    for (const Layer& l : layers) EXPECT_EQ(px[l.x] != 0, l.drawn) << l.name;
}

// The composition scenes drawn on the GPU match the CPU compositor in the
// colour channels: exactly placed with point sampling, and within two steps
// through the blends (the CPU rows weigh by (A + 1) / 256 and truncate, the
// device by A / 255 rounded). The alpha channel of the GPU frame holds the
// blended alpha, a * a for a layer over nothing.
TEST_F(GpuDraw, CompositionScenesMatchTheCpuCompositor) {
    struct Scene {
        const char* name;
        std::function<void()> build;
    } scenes[] = {
        {"opacity and per-pixel alpha",
         [this] {
             Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(10, 20, 30, 255));
             Cg(Solid("W0/top", 2, 0, 0, 8, 8, Bgra(250, 120, 30, 255)))->mOpacity = 64;
             Layer("W0/sprite", 3, 20, 20, 17, 9,
                     [](int x, int y) { return Bgra(200, 10 * y, 12 * x, 15 * x + 5); }, 1);
         }},
        {"overlapping gradients",
         [this] {
             Layer("W0/bg", 1, 0, 0, 64, 48, [](int x, int y) { return Bgra(4 * x, 5 * y, 255 - 3 * x, 255); });
             ObjectNode* a = Layer("W0/a", 2, 7, 3, 40, 30, [](int x, int y) { return Bgra(x * 6, 250 - y * 8, 90, 128 + x); }, 1);
             Cg(a)->mOpacity = 200;
             Solid("W0/b", 3, 30, 25, 30, 20, Bgra(60, 128, 250, 255));
         }},
    };
    g_samplerMagFilter = g_samplerMinFilter = 0;
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        s.build();
        DirtyAll();
        ASSERT_EQ(Frame(), 0);
        const std::vector<uint32_t> cpu = Pixels(set);
        std::vector<ObjectNode*> nodes;
        for (ObjectNode* c = w0->mFirstChild; c; c = c->mNext) nodes.push_back(c);
        for (ObjectNode* c : nodes) Texture(c);
        const std::vector<uint32_t> gpu = FrameOf(Readback());
        std::string first;
        EXPECT_EQ(ColourMismatches(gpu, cpu, 2, &first), 0) << first;
        for (ObjectNode* c = w0->mFirstChild; c;) {
            ObjectNode* next = c->mNext;
            DeleteLayerTree(c);
            c = next;
        }
        g_readbackLayer = nullptr;
    }
}

// With the settings' linear filters the texture-coordinate offsets blend up
// to an eighth of a neighbouring texel: flat areas still match exactly.
TEST_F(GpuDraw, LinearFilteringKeepsFlatAreas) {
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(10, 20, 30, 255));
    Solid("W0/box", 2, 16, 8, 24, 24, Bgra(200, 180, 160, 255));
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    const std::vector<uint32_t> cpu = Pixels(set);
    Texture(FindNodeByPath(g_layerRoot, "W0/bg", 0));
    Texture(FindNodeByPath(g_layerRoot, "W0/box", 0));
    const std::vector<uint32_t> gpu = FrameOf(Readback());
    for (int y = 10; y < 30; ++y) {
        for (int x = 18; x < 38; ++x) EXPECT_EQ(gpu[y * 64 + x], cpu[y * 64 + x]) << x << "," << y;
    }
}

}  // namespace
