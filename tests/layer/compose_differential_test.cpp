// Composition over random layer trees: frame-by-frame composition over the
// dirty rectangles that edits leave must equal a full redraw, and the image
// must not depend on how many workers blend it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "compose_fixture.h"
#include "layer/layer_order.h"
#include "support/watchdog.h"

namespace {

// Which of its two paths a kernel takes for a pixel depends on where the blit
// starts and ends (pairs, an odd last pixel, the destination alignment), so
// bytes at a dirty rectangle's edge may legitimately differ from a full
// redraw's. The region logic is compared with kernels that take every pixel
// alone, which gives the same bytes wherever a blit starts.
const RowKernels* g_reference = nullptr;

RowKernels SinglePathKernels() {
    g_reference = GetRowKernelForm(RowKernelForm::SseReference);
    RowKernels k = *g_reference;
    k.RowKernelLerp = [](uint8_t* d, const uint8_t* s, int32_t w, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelLerp(d + i, s + i, w, 4);
    };
    k.RowKernelOverAlpha = [](uint8_t* d, const uint8_t* s, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelOverAlpha(d + i, s + i, 4);
    };
    k.RowKernelOverAlphaOpacity = [](uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelOverAlphaOpacity(d + i, s + i, o, 4);
    };
    k.RowKernelAddOpacity = [](uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelAddOpacity(d + i, s + i, o, 4);
    };
    k.RowKernelScreen = [](uint8_t* d, const uint8_t* s, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelScreen(d + i, s + i, 4);
    };
    k.RowKernelRuleMix = [](uint8_t* d, const uint8_t* s, const uint8_t* r, int32_t p, int32_t v, size_t n) {
        for (size_t i = 0; i + 4 <= n; i += 4) g_reference->RowKernelRuleMix(d + i, s + i, r + i, p, v, 4);
    };
    return k;
}

class ComposeRandom : public ComposeTest {
protected:
    void SetUp() override {
        ComposeTest::SetUp();
        saved = g_rowKernels;
        g_rowKernels = SinglePathKernels();
    }
    void TearDown() override {
        g_rowKernels = saved;
        StopWorkerThreads();
        g_composeInlinePixels = 16384;
        g_maxWorkers = 4;
        ComposeTest::TearDown();
    }

    struct Node {
        ObjectNode* node;
        bool group;
        bool ruled;  // drawn through a rule layer of its size
    };

    int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    int Range(int lo, int hi) { return lo + Pick(hi - lo + 1); }

    void Paint(CGRecord* cg) {
        const int style = Pick(3);
        for (int y = 0; y < cg->mHeight; ++y) {
            for (int x = 0; x < cg->mWidth; ++x) {
                uint32_t v = static_cast<uint32_t>(rng());
                if (style == 1) v |= 0xFF000000u;                      // opaque
                if (style == 2) v = (v & 0x00FFFFFFu) | ((x * 37u) << 24);  // alpha ramp
                Put(cg, x, y, v);
            }
        }
    }

    void RandomLook(CGRecord* cg) {
        static const int16_t opacities[] = {256, 256, 256, 255, 200, 128, 17, 0, 300, -4};
        cg->mOpacity = opacities[Pick(10)];
        cg->mBlend = static_cast<uint8_t>(Pick(4) == 0 ? Pick(kBlendModeCount + 3) : 0);
        cg->mAlpha = static_cast<uint8_t>(Pick(2));
        cg->mVisible = static_cast<uint8_t>(Pick(8) != 0);
        cg->mTone = Pick(6) == 0 ? 0x40C0A0 : 0x808080;
        cg->mSaturation = Pick(8) == 0 ? 40 : 128;
    }

    // Hidden and faded groups: in window composition a group's own look is
    // not applied, so its children still draw.
    void GroupLook(CGRecord* gc) {
        static const int16_t opacities[] = {256, 256, 128, 0, -4};
        gc->mVisible = static_cast<uint8_t>(Pick(3) != 0);
        gc->mOpacity = opacities[Pick(5)];
    }

    // A random tree under W0: groups (some sized, some containers, nested
    // two deep) and image layers with random pixels, looks and positions.
    void BuildScene(int count) {
        nodes.clear();
        std::vector<std::string> parents = {"W0"};
        for (int i = 0; i < count; ++i) {
            const std::string parent = parents[Pick(static_cast<int>(parents.size()))];
            const std::string path = parent + "/n" + std::to_string(i);
            const int64_t priority = Range(0, 9);
            if (Pick(4) == 0 && parents.size() < 4 && std::count(parent.begin(), parent.end(), '/') < 2) {
                ObjectNode* g = CreateNode(g_layerRoot, path.c_str(), 1, priority);
                CGRecord* gc = CreateNodeCG(g);
                const bool sized = Pick(2) == 0;
                gc->mWidth = sized ? Range(8, 50) : 0;
                gc->mHeight = sized ? Range(8, 40) : 0;
                gc->mX = Range(-10, 40);
                gc->mY = Range(-10, 30);
                GroupLook(gc);
                nodes.push_back({g, true, false});
                parents.push_back(path);
                continue;
            }
            const int32_t w = Range(1, 40), h = Range(1, 30);
            ObjectNode* n = Solid(path.c_str(), priority, Range(-20, 60), Range(-15, 45), w, h, 0);
            CGRecord* cg = Cg(n);
            Paint(cg);
            RandomLook(cg);
            bool ruled = false;
            if (Pick(5) == 0) {
                const std::string rulePath = "W0/rule" + std::to_string(i);
                ObjectNode* rule = Solid(rulePath.c_str(), 0, 0, 0, w, h, 0);
                Paint(Cg(rule));
                Cg(rule)->mVisible = 0;
                std::snprintf(cg->mRulePath, sizeof cg->mRulePath, "rule%d", i);
                cg->mProgress = static_cast<int16_t>(Pick(9) == 0 ? -32768 + Pick(3) * 32767 : Range(-10, 266));
                static const int16_t vagues[] = {256, 256, 100, 33, 7, 0, -50, 32767};
                cg->mVague = vagues[Pick(8)];
                ruled = true;
            }
            nodes.push_back({n, false, ruled});
        }
    }

    // One edit the way commands make them: dirty before and after.
    void RandomEdit() {
        Node& pick = nodes[Pick(static_cast<int>(nodes.size()))];
        CGRecord* cg = Cg(pick.node);
        DirtyLayer(pick.node);
        switch (pick.group ? Pick(3) : Pick(9)) {
            case 0: cg->mX += Range(-12, 12); cg->mY += Range(-12, 12); break;
            case 1: if (pick.group) { cg->mX = Range(-10, 40); break; } [[fallthrough]];
            case 2: if (pick.group) { GroupLook(cg); break; } RandomLook(cg); break;
            case 3: cg->mVisible = !cg->mVisible; break;
            case 4: Paint(cg); break;
            case 5: cg->mOpacity = static_cast<int16_t>(Range(-2, 258)); break;
            case 6: if (pick.ruled) cg->mProgress = static_cast<int16_t>(Range(-10, 266)); break;
            case 7: cg->mBlend = static_cast<uint8_t>(Pick(kBlendModeCount)); break;
            case 8: SetLayerPriority(pick.node, Range(0, 9)); break;
        }
        DirtyLayer(pick.node);
    }

    std::string DiffBox(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) const {
        int64_t x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        for (size_t i = 0; i < a.size(); ++i) {
            if (a[i] == b[i]) continue;
            const int64_t p = static_cast<int64_t>(i / 4), x = p % set->mWidth, y = p / set->mWidth;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
        return "(" + std::to_string(x0) + ", " + std::to_string(y0) + ", " + std::to_string(x1) + ", " +
               std::to_string(y1) + ")";
    }
    std::string Describe() const {
        std::string out;
        for (const Node& n : nodes) {
            const CGRecord* c = Cg(n.node);
            out += std::string(n.node->mName) + (n.group ? " group" : "") + " parent " + n.node->mParent->mName +
                   " at " + std::to_string(c->mX) + "," + std::to_string(c->mY) + " size " + std::to_string(c->mWidth) +
                   "x" + std::to_string(c->mHeight) + " vis " + std::to_string(c->mVisible) + " op " +
                   std::to_string(c->mOpacity) + " blend " + std::to_string(c->mBlend) + " alpha " +
                   std::to_string(c->mAlpha) + " prog " + std::to_string(c->mProgress) + " rule " + c->mRulePath + "\n";
        }
        return out;
    }

    void ClearScene() {
        while (w0->mFirstChild) DeleteLayerTree(w0->mFirstChild);
        nodes.clear();
        ResetDirtyRects(g_layerRoot->mFirstChild);
    }

    RowKernels saved{};
    std::mt19937 rng{20261221};
    std::vector<Node> nodes;
};

TEST_F(ComposeRandom, IncrementalFramesEqualAFullRedraw) {
    for (int scene = 0; scene < 200; ++scene) {
        BuildScene(Range(3, 14));
        DirtyAll();
        ASSERT_EQ(Frame(), 0);
        for (int frame = 0; frame < 12; ++frame) {
            const int edits = Range(1, 3);
            for (int e = 0; e < edits; ++e) RandomEdit();
            ASSERT_EQ(Frame(), 0);
            const std::vector<uint8_t> incremental = Image();
            DirtyAll();
            ASSERT_EQ(Frame(), 0);
            ASSERT_TRUE(Image() == incremental) << "scene " << scene << " frame " << frame << ": differs in "
                                                << DiffBox(Image(), incremental) << "\n" << Describe();
        }
        ClearScene();
    }
}

// The kept behaviour of window composition: hiding or fading a group changes
// nothing on screen, its children draw as if it were shown at full opacity.
TEST_F(ComposeRandom, HiddenAndFadedGroupsStillDrawTheirChildren) {
    int looked = 0;
    for (int scene = 0; scene < 100; ++scene) {
        BuildScene(Range(4, 14));
        FillSet(0x5A5A5A5Au);
        DirtyAll();
        ASSERT_EQ(Frame(), 0);
        const std::vector<uint8_t> withLooks = Image();
        bool any = false;
        for (Node& n : nodes) {
            if (!n.group) continue;
            CGRecord* gc = Cg(n.node);
            any = any || gc->mVisible != 1 || gc->mOpacity != 256;
            gc->mVisible = 1;
            gc->mOpacity = 256;
        }
        looked += any;
        FillSet(0x5A5A5A5Au);
        DirtyAll();
        ASSERT_EQ(Frame(), 0);
        ASSERT_TRUE(Image() == withLooks) << "scene " << scene << ": differs in " << DiffBox(Image(), withLooks)
                                          << "\n" << Describe();
        ClearScene();
    }
    EXPECT_GT(looked, 20);  // the scenes did hide or fade groups
}

TEST_F(ComposeRandom, OneWorkerAndFourWorkersGiveTheSameBytes) {
    support::Watchdog dog(300, "worker composition test");
    g_rowKernels = saved;       // bands split rows only: the real kernels agree too
    g_composeInlinePixels = 0;  // every blit goes through the pool
    for (int scene = 0; scene < 20; ++scene) {
        BuildScene(Range(4, 14));
        std::vector<uint8_t> images[3];
        for (int run = 0; run < 3; ++run) {
            StopWorkerThreads();
            g_maxWorkers = run == 0 ? 4 : 1;
            if (run < 2) {  // the last run blends on this thread
                ComputeWorkerCount(8);
                ASSERT_EQ(StartWorkerThreads(), 0);
            }
            FillSet(0xA5A5A5A5u);
            DirtyAll();
            ASSERT_EQ(Frame(), 0);
            images[run] = Image();
        }
        EXPECT_EQ(images[0], images[1]) << "scene " << scene;
        EXPECT_EQ(images[0], images[2]) << "scene " << scene;
        ClearScene();
    }
}

// The frame's blends go out in one posting, each worker taking a band of the
// target's rows: however many workers and wherever the bands fall, the bytes
// are those of one band, also with many overlapping layers in every mode,
// rule layers (which post what is queued before their weights are built) and
// group images. With the workers ended the composing thread takes every
// worker's bands after its own.
TEST_F(ComposeRandom, BandedFramesGiveTheBytesOfOneBand) {
    support::Watchdog dog(300, "banded composition test");
    g_rowKernels = saved;
    struct Split {
        int workers;            // 0: no workers, every blend on this thread
        int64_t inlinePixels;   // the least pixels of a band
        bool ended = false;     // the workers end (quit) instead of taking their jobs
    };
    const Split splits[] = {{0, 16384}, {4, 0}, {3, 0}, {2, 0}, {4, 700}, {4, 0, true}};
    for (int scene = 0; scene < 25; ++scene) {
        BuildScene(Range(20, 45));
        for (Node& n : nodes) {
            if (!n.group && Pick(3) != 0) Cg(n.node)->mBlend = static_cast<uint8_t>(Pick(kBlendModeCount));
        }
        std::vector<uint8_t> first;
        for (const Split& split : splits) {
            StopWorkerThreads();
            g_composeInlinePixels = split.inlinePixels;
            if (split.workers > 0) {
                g_maxWorkers = static_cast<uint8_t>(split.workers);
                ComputeWorkerCount(8);
                ASSERT_EQ(StartWorkerThreads(), 0);
            }
            FillSet(0xA5A5A5A5u);
            DirtyAll();
            if (split.ended) SetQuitFlag();
            ASSERT_EQ(Frame(), split.ended ? 1 : 0);
            g_quitFlag.store(0);
            if (first.empty()) {
                first = Image();
                continue;
            }
            ASSERT_TRUE(Image() == first) << "scene " << scene << ", " << split.workers << " workers"
                                          << (split.ended ? " (ended)" : "") << ", bands of "
                                          << split.inlinePixels << ": differs in " << DiffBox(Image(), first) << "\n"
                                          << Describe();
        }
        ClearScene();
    }
}

// Two layers through rule layers in one frame: each blends with its own
// transition weights, as when it is composed alone.
TEST_F(ComposeRandom, RuleLayersOfOneFrameKeepTheirOwnWeights) {
    g_rowKernels = saved;
    g_composeInlinePixels = 0;
    ComputeWorkerCount(8);
    ASSERT_EQ(StartWorkerThreads(), 0);
    auto ruled = [&](const char* path, const char* rulePath, int64_t x, int16_t progress, int16_t vague) {
        ObjectNode* n = Solid(path, 1, x, 4, 24, 30, Bgra(250, 20, 120, 255));
        ObjectNode* rule = Layer(rulePath, 0, 0, 0, 24, 30, [](int xx, int yy) {
            const auto k = static_cast<uint32_t>((xx * 11 + yy * 5) & 255);
            return Bgra(static_cast<int>(k), 0, 0, 255);
        });
        Cg(rule)->mVisible = 0;
        std::snprintf(Cg(n)->mRulePath, sizeof Cg(n)->mRulePath, "%s", rulePath + 3);
        Cg(n)->mProgress = progress;
        Cg(n)->mVague = vague;
        return n;
    };
    ObjectNode* left = ruled("W0/left", "W0/ruleL", 2, 90, 256);
    ObjectNode* right = ruled("W0/right", "W0/ruleR", 36, 200, 40);
    auto compose = [&](bool showLeft, bool showRight) {
        Cg(left)->mVisible = showLeft;
        Cg(right)->mVisible = showRight;
        FillSet(0x10203040u);
        DirtyAll();
        EXPECT_EQ(Frame(), 0);
        return Image();
    };
    const std::vector<uint8_t> leftAlone = compose(true, false), rightAlone = compose(false, true);
    const std::vector<uint8_t> both = compose(true, true);
    int changed = 0;
    for (int y = 0; y < set->mHeight; ++y) {
        for (int x = 0; x < set->mWidth; ++x) {
            const size_t i = (static_cast<size_t>(y) * set->mWidth + x) * 4;
            const std::vector<uint8_t>& alone = x < 32 ? leftAlone : rightAlone;
            ASSERT_TRUE(std::equal(both.begin() + i, both.begin() + i + 4, alone.begin() + i)) << x << "," << y;
            changed += alone[i] != 0x40;
        }
    }
    EXPECT_GT(changed, 100);  // both transitions drew something
}

// A visible rule layer drawn after the layer it rules rebuilds (here: drops)
// its tone copy in the same frame; the blend that reads it runs first.
TEST_F(ComposeRandom, ARuleLayerDrawnLaterInTheFrame) {
    g_rowKernels = saved;
    g_composeInlinePixels = 0;
    ComputeWorkerCount(8);
    ASSERT_EQ(StartWorkerThreads(), 0);
    ObjectNode* n = Solid("W0/shown", 1, 0, 0, 40, 30, Bgra(200, 100, 50, 255));
    ObjectNode* rule = Layer("W0/rule", 2, 0, 0, 40, 30, [](int x, int) { return Bgra(x * 6, 0, 0, 255); });
    std::snprintf(Cg(n)->mRulePath, sizeof Cg(n)->mRulePath, "rule");
    Cg(n)->mProgress = 128;
    Cg(n)->mVague = 256;
    Cg(rule)->mBlend = 6;  // lighten: the rule layer itself changes little
    Cg(rule)->mTone = 0x202020;
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    ASSERT_NE(Cg(rule)->mPixels, Cg(rule)->mImage);  // composed through its tone copy
    const std::vector<uint8_t> toned = Image();
    Cg(rule)->mTone = 0x808080;  // the copy is dropped while the frame is drawn
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(Cg(rule)->mPixels, Cg(rule)->mImage);
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    const std::vector<uint8_t> plain = Image();
    EXPECT_FALSE(plain == toned);
}

}  // namespace
