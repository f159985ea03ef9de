#include <cstring>

#include "layer_fixture.h"

using Dirty = LayerTest;

TEST_F(Dirty, MergeRules) {
    ObjectNode* g = Group("W0/g", 1, 20, 10);
    CGRecord* cg = Cg(g);
    struct Step {
        Rect64 in;
        int result;
        Rect64 clipped;  // r after the call
        Rect64 dirty;    // the group's rectangle after the call
        int32_t startCount;
    } steps[] = {
        // The first merge of the frame replaces what the last frame left.
        {{2, 3, 4, 5}, 0, {2, 3, 4, 5}, {2, 3, 4, 5}, 1},
        // Later ones grow the box; the count stays.
        {{-5, 8, 6, 30}, 0, {0, 8, 6, 9}, {0, 3, 6, 9}, 1},
        // Outside: refused, r becomes the sentinel, the group is unchanged.
        {{20, 0, 25, 5}, -1, {-999999999, -999999999, -999999999, -999999999}, {0, 3, 6, 9}, 1},
        {{0, 10, 5, 12}, -1, {-999999999, -999999999, -999999999, -999999999}, {0, 3, 6, 9}, 1},
        {{-9, 0, -1, 5}, -1, {-999999999, -999999999, -999999999, -999999999}, {0, 3, 6, 9}, 1},
        {{19, 9, 40, 40}, 0, {19, 9, 19, 9}, {0, 3, 19, 9}, 1},
    };
    cg->mDirtyRect = Rect64{7, 7, 7, 7};
    for (const Step& s : steps) {
        Rect64 r = s.in;
        EXPECT_EQ(MergeDirtyRect(g, r), s.result) << s.in;
        EXPECT_EQ(r, s.clipped) << s.in;
        EXPECT_EQ(cg->mDirtyRect, s.dirty) << s.in;
        EXPECT_EQ(cg->mStartCount, s.startCount) << s.in;
    }
    EXPECT_EQ(cg->mChanged, 1);
    // Once composed and cleared within the frame, the next merge starts afresh
    // and is counted.
    cg->mDirty = 0;
    Rect64 r{1, 1, 2, 2};
    MergeDirtyRect(g, r);
    EXPECT_EQ(cg->mDirtyRect, (Rect64{1, 1, 2, 2}));
    EXPECT_EQ(cg->mStartCount, 2);
}

TEST_F(Dirty, ZeroSizedGroupIsNotClipped) {
    ObjectNode* g = Group("W0/g", 1, 0, 0);
    Rect64 r{-50, -50, 500, 500};
    EXPECT_EQ(MergeDirtyRect(g, r), 0);
    EXPECT_EQ(Cg(g)->mDirtyRect, (Rect64{-50, -50, 500, 500}));
}

// One layer "a" (10 x 10) in group "W0/g" (20 x 20 at (5, 5)): where its box
// lands in the group and in the window set.
TEST_F(Dirty, LayerBoxPropagation) {
    struct Case {
        const char* what;
        int64_t x, y;
        bool groupChanged;
        Rect64 group;
        bool setChanged;
        Rect64 set;
    } cases[] = {
        {"inside", 2, 3, true, {2, 3, 11, 12}, true, {7, 8, 16, 17}},
        {"partly outside", 15, 15, true, {15, 15, 19, 19}, true, {20, 20, 24, 24}},
        {"left of the group", -12, 0, false, {}, false, {}},
        {"right of the group", 30, 0, false, {}, false, {}},
        {"below the group", 0, 20, false, {}, false, {}},
    };
    for (const Case& c : cases) {
        ObjectNode* g = Group("W0/g", 1, 20, 20, 5, 5);
        ObjectNode* a = Image("W0/g/a", 1, c.x, c.y, 10, 10);
        ResetDirtyRects(g_layerRoot->mFirstChild);
        EXPECT_EQ(MarkLayerDirty(a), 0);
        EXPECT_EQ(Cg(g)->mChanged, c.groupChanged ? 1 : 0) << c.what;
        EXPECT_EQ(Cg(w0)->mChanged, c.setChanged ? 1 : 0) << c.what;
        if (c.groupChanged) {
            EXPECT_EQ(Cg(g)->mDirtyRect, c.group) << c.what;
        }
        if (c.setChanged) {
            EXPECT_EQ(Cg(w0)->mDirtyRect, c.set) << c.what;
        }
        DeleteLayerTree(g);
    }
}

TEST_F(Dirty, MoveDirtiesOldAndNewPlace) {
    ObjectNode* a = Image("W0/a", 1, 0, 0, 10, 10);
    ResetDirtyRects(g_layerRoot->mFirstChild);
    MarkLayerDirty(a);
    Cg(a)->mX = 50;
    MarkLayerDirty(a);
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{0, 0, 59, 9}));
    EXPECT_EQ(Cg(w0)->mStartCount, 1);
}

TEST_F(Dirty, WindowSetAndNullNodesDirtyNothing) {
    ResetDirtyRects(g_layerRoot->mFirstChild);
    EXPECT_EQ(MarkLayerDirty(w0), 0);
    EXPECT_EQ(Cg(w0)->mChanged, 0);
    EXPECT_EQ(Cg(g_layerRoot)->mChanged, 0);
    EXPECT_EQ(MarkLayerDirty(nullptr), -1);
    EXPECT_EQ(PropagateDirtyRect(nullptr), -1);
    EXPECT_EQ(MarkVisibleLeavesDirty(nullptr), -1);
    // A node without a record stops the walk instead of being read.
    ObjectNode* bare = CreateNode(g_layerRoot, "W0/bare", 1, 1);
    ObjectNode* a = Image("W0/bare/a", 1, 0, 0, 5, 5);
    EXPECT_EQ(MarkLayerDirty(a), 0);
    EXPECT_EQ(Cg(w0)->mChanged, 0);
    EXPECT_EQ(PropagateDirtyRect(bare), -1);
}

TEST_F(Dirty, PropagateCountsOnlyDrawnLeavesAndSubGroups) {
    ObjectNode* g = Group("W0/g", 1, 40, 40, 10, 0);
    Image("W0/g/shown", 1, 1, 1, 2, 2);
    Cg(Image("W0/g/hidden", 2, 30, 30, 5, 5))->mVisible = 0;
    Cg(Image("W0/g/clear", 3, 30, 30, 5, 5))->mOpacity = 0;
    CGRecord* ruled = Cg(Image("W0/g/ruled", 4, 30, 30, 5, 5));
    ASSERT_NE(ruled, nullptr);
    std::strcpy(ruled->mRulePath, "rule");
    ruled->mProgress = 0;
    Cg(Image("W0/g/textured", 5, 30, 30, 5, 5))->mTexState = 1;
    // A sub-group at (20, 20) whose leaf sits at (3, 4) in it.
    Group("W0/g/sub", 6, 10, 10, 20, 20);
    Image("W0/g/sub/leaf", 1, 3, 4, 2, 2);
    ResetDirtyRects(g_layerRoot->mFirstChild);
    EXPECT_EQ(PropagateDirtyRect(g), 0);
    EXPECT_EQ(Cg(FindNodeByPath(g_layerRoot, "W0/g/sub", 1))->mDirtyRect, (Rect64{3, 4, 4, 5}));
    // The leaf of the sub-group is part of the group's area, and of the set's.
    EXPECT_EQ(Cg(g)->mDirtyRect, (Rect64{1, 1, 24, 25}));
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{11, 1, 34, 25}));
}

TEST_F(Dirty, UnionAndReset) {
    ObjectNode* g = Group("W0/g", 1, 20, 20);
    CGRecord* cg = Cg(g);
    EXPECT_EQ(cg->mUpdateRect, kEmptyUpdateRect);
    EXPECT_EQ(cg->mFullRedraw, 1);  // a new group asks for it; composition takes it
    cg->mFullRedraw = 0;
    cg->mDirtyRect = Rect64{3, 4, 5, 6};
    UnionDirtyRect(cg);
    EXPECT_EQ(cg->mUpdateRect, (Rect64{3, 4, 5, 6}));
    cg->mDirtyRect = Rect64{1, 8, 2, 9};
    UnionDirtyRect(cg);
    EXPECT_EQ(cg->mUpdateRect, (Rect64{1, 4, 5, 9}));
    cg->mFullRedraw = 1;
    UnionDirtyRect(cg);
    EXPECT_EQ(cg->mFullRedraw, 0);
    EXPECT_EQ(cg->mUpdateRect, (Rect64{0, 0, 19, 19}));

    // Reset: groups at every depth and the window screen images; image layers
    // and the dirty rectangle itself are left.
    Group("W0/g/h", 1, 5, 5);
    ObjectNode* a = Image("W0/g/h/a", 1, 0, 0, 2, 2);
    MarkLayerDirty(a);
    static CGRecord screen{};
    screen.mChanged = screen.mDirty = 1;
    screen.mStartCount = 3;
    g_windowScreenImage = [](int index) -> CGRecord* { return index == 2 ? &screen : nullptr; };
    Cg(a)->mChanged = 1;
    ResetDirtyRects(g_layerRoot->mFirstChild);
    for (const char* path : {"W0", "W0/g", "W0/g/h"}) {
        CGRecord* r = Cg(FindNodeByPath(g_layerRoot, path, 1));
        EXPECT_EQ(r->mChanged, 0) << path;
        EXPECT_EQ(r->mDirty, 0) << path;
        EXPECT_EQ(r->mStartCount, 0) << path;
        EXPECT_EQ(r->mUpdateRect, kEmptyUpdateRect) << path;
    }
    EXPECT_EQ(Cg(FindNodeByPath(g_layerRoot, "W0/g/h", 1))->mDirtyRect, (Rect64{0, 0, 1, 1}));
    EXPECT_EQ(Cg(a)->mChanged, 1);
    EXPECT_EQ(screen.mChanged, 0);
    EXPECT_EQ(screen.mStartCount, 0);
    EXPECT_EQ(screen.mUpdateRect, kEmptyUpdateRect);
}
