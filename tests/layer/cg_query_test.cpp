// Commands 3 and 4 on argument tables filled by hand: deleting layers with
// everything that points at them, and every property the query reads.
#include <cstring>
#include <string>

#include "core/types/var_record.h"
#include "core/types/window_record.h"
#include "layer/layer_buffer.h"
#include "layer/layer_commands.h"
#include "layer_fixture.h"
#include "support/hand_args.h"
#include "vm/command_ids.h"
#include "vm/variables.h"
#include "window/window.h"
#include "window/window_layer_refs.h"
#include "window/window_proc.h"

namespace {

using Query = support::HandArgs<RunCgQuery>;
using Delete = support::HandArgs<RunCgDelete>;

constexpr uint32_t kIntVar = 1000, kRealVar = 1001, kTextVar = 1002;
constexpr uint8_t kTarget = 33;

WindowRecord g_fakeWindows[kWindowCount];
const WindowRecord* FakeWindow(int index) { return index >= 0 && index < kWindowCount ? &g_fakeWindows[index] : nullptr; }

// Gives a record a w x h image whose pixel (x, y) is `word(x, y)`.
template <class Word>
void Paint(CGRecord* cg, int32_t w, int32_t h, Word word) {
    ASSERT_TRUE(ReallocCGBuffer(cg->mImage, w, h));
    cg->mPixels = cg->mImage;
    cg->mWidth = cg->mBufWidth = w;
    cg->mHeight = cg->mBufHeight = h;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = word(x, y);
            std::memcpy(cg->mImage + (static_cast<size_t>(y) * w + x) * 4, &v, 4);
        }
}

}  // namespace

class CgQuery : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        ASSERT_TRUE(AllocVarTable(1100));
        for (uint32_t id : {kIntVar, kRealVar, kTextVar}) FindVar(id)->mClass = 1;
        ASSERT_EQ(DefineVarInt(kIntVar, 12345), 0);
        ASSERT_EQ(DefineVarReal(kRealVar, 1.5), 0);
        ASSERT_EQ(DefineVarString(kTextVar, "old", 3), 0);
        for (WindowRecord& w : g_fakeWindows) w = WindowRecord{};
        g_windowRecord = FakeWindow;
    }
    void TearDown() override {
        FreeVarTable();
        g_windowRecord = nullptr;
        g_dragLayerNode = nullptr;
        g_dragLayerCG = nullptr;
        g_dragLayerOn = 0;
        LayerTest::TearDown();
    }
    // Runs a prepared query into the integer variable and returns its value.
    int64_t Ask(Query& q) {
        q.Var(kTarget, kIntVar);
        EXPECT_EQ(q.Run(), 0) << LastErrorMessage();
        return GetVarElementInt(kIntVar, 0);
    }
    int64_t Ask(const char* name, uint8_t selector, int64_t value = 0) {
        Query q;
        q.Text(0, name).Int(selector, value);
        return Ask(q);
    }
};

TEST_F(CgQuery, EveryPropertyOfALayer) {
    ObjectNode* node = Image("W0/a", 7, -12, 34, 5, 6);
    CGRecord* cg = Cg(node);
    cg->mVisible = 0;
    cg->mOpacity = 200;
    cg->mProgress = 99;
    cg->mVague = 17;
    cg->mBlend = 3;
    cg->mScaleX = 5000;
    cg->mScaleY = 15000;
    cg->mEmoteX = -8;
    cg->mEmoteY = 9;
    cg->mSpareValue = int64_t{1} << 40;
    cg->mTexState = 1;
    cg->mKey1 = 111;
    cg->mKey2 = -222;
    struct Case {
        uint8_t selector;
        int64_t expected;
    } cases[] = {
        {2, 1},     {3, 0},       {4, 200},     {9, 99},    {11, 17},          {5, -12},
        {6, 34},    {7, 7},       {12, 3},      {13, 5},    {14, 6},           {15, 5000},
        {16, 15000}, {17, -8},    {18, 9},      {19, int64_t{1} << 40},        {20, 1},
        {26, 111},  {27, -222},
    };
    for (const Case& c : cases) EXPECT_EQ(Ask("a", c.selector), c.expected) << "selector " << int(c.selector);

    // The rule path is a text.
    std::strcpy(cg->mRulePath, "rule.5");
    EXPECT_EQ(Query().Text(0, "a").Int(10, 0).Var(kTarget, kTextVar).Run(), 0);
    EXPECT_STREQ(PeekVarElementText(kTextVar, 0), "rule.5");
}

TEST_F(CgQuery, NameNumberAndGroupPaths) {
    Image("W0/bg.3", 1);
    Cg(Image("W0/bg", 1, 0, 0, 9, 1));
    Group("W0/box", 2, 4, 4);
    EXPECT_EQ(Ask("bg", 13), 9);
    Query numbered;
    numbered.Text(0, "bg").Int(1, 3).Int(13, 0);
    EXPECT_EQ(Ask(numbered), 1);
    EXPECT_EQ(Ask("box/", 13), 4);
    // A group is not found as an image layer.
    EXPECT_EQ(Ask("box", 2), 0);
}

TEST_F(CgQuery, TheEarliestSelectorOfTheTableWins) {
    ObjectNode* node = Image("W0/a", 1, 0, 0, 5, 6);
    Cg(node)->mOpacity = 77;
    Group("W0/g", 1, 3, 3);
    Image("W0/g/c1", 1);
    struct Case {
        const char* name;
        uint8_t first, second;
        int64_t secondValue;
        int64_t expected;
    } cases[] = {
        {"a", 4, 13, 0, 77},    // opacity before width
        {"a", 14, 4, 0, 77},    // the table's order, not the argument order
        {"a", 29, 13, 0, 5},    // a group-only selector on an image layer is passed over
        {"a", 28, 14, 0, 6},
        {"g/", 29, 31, 0, 1},
        {"g/", 13, 29, 0, 3},   // width comes before the child count
        {"g/", 31, 22, 0, -1},  // child 0 is no child: the window pixel answers
        {"g/", 13, 2, 0, 1},    // selector 2 comes first of all
    };
    for (const Case& c : cases) {
        Query q;
        q.Text(0, c.name).Int(c.first, 0).Int(c.second, c.secondValue);
        EXPECT_EQ(Ask(q), c.expected) << c.name << " " << int(c.first) << "+" << int(c.second);
    }
    // With no selector at all the answer is 0.
    Query none;
    none.Text(0, "a");
    EXPECT_EQ(Ask(none), 0);
}

TEST_F(CgQuery, AMissingLayerGivesTheVariablesOwnNothing) {
    EXPECT_EQ(Ask("nobody", 2), 0);
    EXPECT_EQ(Query().Text(0, "nobody").Int(13, 0).Var(kTarget, kRealVar).Run(), 0);
    EXPECT_EQ(GetVarElementReal(kRealVar, 0), 0.0);
    EXPECT_EQ(Query().Text(0, "nobody").Int(10, 0).Var(kTarget, kTextVar).Run(), 0);
    EXPECT_STREQ(PeekVarElementText(kTextVar, 0), "");
    // A layer made by a failed share has a node but no record: no layer either.
    ASSERT_NE(CreateNode(g_layerRoot, "W0/empty", 0, 1), nullptr);
    EXPECT_EQ(Ask("empty", 2), 0);
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST_F(CgQuery, ANumberForATextVariableIsReported) {
    Image("W0/a", 1, 0, 0, 5, 6);
    EXPECT_EQ(Query().Text(0, "a").Int(13, 0).Var(kTarget, kTextVar).Run(), kHandlerStop);
    EXPECT_EQ(LastErrorCode(), 101140);
    EXPECT_STREQ(PeekVarElementText(kTextVar, 0), "old");
}

TEST_F(CgQuery, ChildrenAreCountedFromTheTop) {
    Group("W0/g", 1, 8, 8);
    Image("W0/g/a", 1);
    Image("W0/g/b", 2);
    Group("W0/g/c", 3, 2, 2);
    EXPECT_EQ(Ask("g/", 29), 3);
    struct Case {
        int64_t n;
        const char* name;
        int64_t isGroup;
    } cases[] = {{1, "c", 1}, {2, "b", 0}, {3, "a", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Query().Text(0, "g/").Int(30, 0).Int(32, c.n).Var(kTarget, kTextVar).Run(), 0);
        EXPECT_STREQ(PeekVarElementText(kTextVar, 0), c.name) << c.n;
        Query q;
        q.Text(0, "g/").Int(31, 0).Int(32, c.n);
        EXPECT_EQ(Ask(q), c.isGroup) << c.n;
    }
    // Out of range: passed over, and with nothing after it the number 0.
    for (int64_t n : {0, 4, -1}) {
        Query q;
        q.Text(0, "g/").Int(31, 0).Int(32, n);
        EXPECT_EQ(Ask(q), 0) << n;
    }
}

TEST_F(CgQuery, KeySearchFindsTheFirstMatchFromTheTop) {
    Group("W0/g", 1, 8, 8);
    // Drawing order a (bottom) .. d (top); from the top: d 1, c 2, b 3, a 4.
    const struct {
        const char* path;
        int64_t key1, key2;
    } layers[] = {{"W0/g/a", 5, 1}, {"W0/g/b", 5, 2}, {"W0/g/c", 6, 2}, {"W0/g/d", 7, 9}};
    int64_t priority = 1;
    for (const auto& l : layers) {
        CGRecord* cg = Cg(Image(l.path, priority++));
        cg->mKey1 = l.key1;
        cg->mKey2 = l.key2;
    }
    struct Case {
        bool key1Given;
        int64_t key1;
        bool key2Given;
        int64_t key2;
        bool startGiven;
        int64_t start;
        int64_t expected;
    } cases[] = {
        {true, 5, false, 0, false, 0, 3},    // key 1 alone: b
        {false, 0, true, 2, false, 0, 2},    // key 2 alone: c, the first from the top
        {true, 5, true, 2, false, 0, 3},     // both: b
        {true, 5, true, 9, false, 0, -1},    // nothing has both
        {true, 5, false, 0, true, 4, 4},     // from position 4 on: a
        {true, 5, false, 0, true, -3, 3},    // a start below 1 is 1
        {true, 7, false, 0, true, 5, -1},    // a start past the children
        {false, 0, false, 0, true, 1, 0},    // no key: 0
    };
    for (const Case& c : cases) {
        Query q;
        q.Text(0, "g/").Int(28, 0);
        if (c.key1Given) q.Int(26, c.key1);
        if (c.key2Given) q.Int(27, c.key2);
        if (c.startGiven) q.Int(32, c.start);
        EXPECT_EQ(Ask(q), c.expected) << c.key1 << "/" << c.key2 << " from " << c.start;
    }
}

TEST_F(CgQuery, PixelsUnderAWindowPosition) {
    // A 4 x 3 layer at (5, 6) inside a group at (10, 20): window box (15, 26)-(18, 28).
    Group("W0/g", 1, 60, 40, 10, 20);
    CGRecord* cg = Cg(Image("W0/g/a", 1, 5, 6));
    Paint(cg, 4, 3, [](int x, int y) { return 0x40000000u + static_cast<uint32_t>(x * 0x10 + y); });
    uint32_t white = 0xFFFFFFFFu, half = 0x80123456u;
    std::memcpy(cg->mImage + (0 * 4 + 3) * 4, &white, 4);  // (3, 0)
    std::memcpy(cg->mImage + (1 * 4 + 3) * 4, &half, 4);   // (3, 1)
    for (int i = 0; i < kWindowCount; ++i) {
        g_fakeWindows[i].mGameWidth = 64;
        g_fakeWindows[i].mGameHeight = 48;
        g_fakeWindows[i].mMouseX = g_fakeWindows[i].mMouseY = -1;
    }
    g_fakeWindows[0].mMouseX = 16;
    g_fakeWindows[0].mMouseY = 28;
    g_fakeWindows[3].mGameWidth = 16;  // too narrow for x = 17
    struct Case {
        uint8_t selector;
        int64_t window;
        int64_t x, y;  // -100: not given (the mouse position)
        int64_t expected;
    } cases[] = {
        {21, 0, 15, 26, 0x000000},
        {21, 0, 17, 27, 0x000021},
        {22, 0, 17, 27, 0x40},
        {23, 0, 17, 27, 0x40000021},
        {21, 0, -100, -100, 0x000012},  // the mouse at (16, 28)
        {21, 0, 17, -100, 0x000022},    // x given, y from the mouse
        {23, 0, 18, 26, -1},            // opaque white is -1 as a signed word
        {23, 0, 18, 27, static_cast<int32_t>(0x80123456u)},
        {21, 0, 14, 26, -1},            // left of the layer
        {21, 0, 19, 26, -1},            // right of it
        {21, 0, 64, 26, -1},            // outside the window
        {21, 0, -1, 26, -1},
        {21, 7, 17, 27, -1},            // window 7 is window 3, too narrow
        {21, 3, 15, 27, 0x000001},
        {21, -2, 17, 27, 0x000021},     // -2 is window 0
        {21, 1, -100, -100, -1},        // window 1's mouse is outside
    };
    for (const Case& c : cases) {
        Query q;
        q.Text(0, "g/a").Int(c.selector, c.window);
        if (c.x != -100) q.Int(34, c.x);
        if (c.y != -100) q.Int(35, c.y);
        EXPECT_EQ(Ask(q), c.expected) << int(c.selector) << " w" << c.window << " (" << c.x << ", " << c.y << ")";
    }
    // A layer without pixels reads as outside.
    Image("W0/bare", 1, 0, 0, 4, 4);
    Query bare;
    bare.Text(0, "bare").Int(21, 0).Int(34, 1).Int(35, 1);
    EXPECT_EQ(Ask(bare), -1);
}

TEST_F(CgQuery, PixelsOfTheLayersOwnImage) {
    CGRecord* cg = Cg(Image("W0/a", 1, 100, 100));
    Paint(cg, 3, 2, [](int x, int y) { return 0xFF000000u + static_cast<uint32_t>(x * 0x100 + y); });
    struct Case {
        int64_t x, y, expected;
    } cases[] = {{0, 0, 0}, {2, 1, 0x201}, {3, 0, -1}, {0, 2, -1}, {-1, 0, -1}, {0, -1, -1}};
    for (const Case& c : cases) {
        Query q;
        q.Text(0, "a").Int(24, 0).Int(34, c.x).Int(35, c.y);
        EXPECT_EQ(Ask(q), c.expected) << c.x << ", " << c.y;
    }
    // Both coordinates are needed.
    EXPECT_EQ(Query().Text(0, "a").Int(24, 0).Int(34, 1).Var(kTarget, kIntVar).Run(), kHandlerStop);
    EXPECT_EQ(LastErrorCode(), 101295);
    EXPECT_NE(g_quitFlag.load(), 0);
}

TEST_F(CgQuery, TheBoxOfPixelsAboveAnAlphaThreshold) {
    CGRecord* cg = Cg(Image("W0/a", 1));
    // Alpha 200 at (2, 1) and (5, 3), alpha 50 at (1, 4) and (6, 0); 8 x 6.
    Paint(cg, 8, 6, [](int x, int y) -> uint32_t {
        if ((x == 2 && y == 1) || (x == 5 && y == 3)) return 200u << 24;
        if ((x == 1 && y == 4) || (x == 6 && y == 0)) return 50u << 24;
        return 0x00FFFFFF;
    });
    struct Case {
        int64_t edge, threshold, expected;
    } cases[] = {
        {1, 100, 1}, {2, 100, 3}, {3, 100, 2}, {4, 100, 5},  // the two strong pixels
        {1, 0, 0},   {2, 0, 4},   {3, 0, 1},   {4, 0, 6},    // every lit pixel
        {1, 200, -1},                                        // nothing above 200
        {5, 0, 0},   {0, 0, 0},                              // no such edge
    };
    for (const Case& c : cases) {
        Query q;
        q.Text(0, "a").Int(25, 0).Int(34, c.edge).Int(35, c.threshold);
        EXPECT_EQ(Ask(q), c.expected) << "edge " << c.edge << " above " << c.threshold;
    }
    // Fully transparent, and no pixels at all: -1 for the edges, 0 otherwise.
    ObjectNode* clear = Image("W0/clear", 1);
    Paint(Cg(clear), 4, 4, [](int, int) { return 0u; });
    Image("W0/bare", 1, 0, 0, 4, 4);
    for (const char* name : {"clear", "bare"}) {
        Query q;
        q.Text(0, name).Int(25, 0).Int(34, 1).Int(35, 0);
        EXPECT_EQ(Ask(q), -1) << name;
        Query other;
        other.Text(0, name).Int(25, 0).Int(34, 5).Int(35, 0);
        EXPECT_EQ(Ask(other), 0) << name;
    }
}

using CgDelete = CgQuery;

TEST_F(CgDelete, AMissingLayerChangesNothing) {
    Image("W0/a", 1);
    EXPECT_EQ(Delete().Text(0, "b").Run(), 0);
    EXPECT_EQ(Delete().Text(0, "a/").Run(), 0);  // a group of that name does not exist
    EXPECT_NE(FindNodeByPath(g_layerRoot, "W0/a", 0), nullptr);
    EXPECT_EQ(w0->mListCount, 1);
}

TEST_F(CgDelete, AnImageLayerGoesAndItsAreaIsRedrawn) {
    Group("W0/g", 1, 40, 30, 2, 3);
    Image("W0/g/a", 1, 5, 6, 4, 2);
    Image("W0/g/a.2", 1);
    EXPECT_EQ(Delete().Text(0, "g/a").Int(1, 2).Run(), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/a.2", 0), nullptr);
    ASSERT_NE(FindNodeByPath(g_layerRoot, "W0/g/a", 0), nullptr);

    ResetDirtyRects(g_layerRoot->mFirstChild);
    EXPECT_EQ(Delete().Text(0, "g/a").Run(), 0);
    ObjectNode* g = FindNodeByPath(g_layerRoot, "W0/g", 1);
    EXPECT_EQ(g->mListCount, 0);
    EXPECT_EQ(Cg(g)->mDirty, 1);
    EXPECT_EQ(Cg(g)->mDirtyRect, (Rect64{5, 6, 8, 7}));
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{7, 9, 10, 10}));
}

TEST_F(CgDelete, AGroupGoesWithEverythingBelowIt) {
    Group("W0/g", 1, 40, 30);
    Group("W0/g/inner", 1, 8, 8);
    Image("W0/g/inner/deep", 1);
    ObjectNode* keep = Image("W0/keep", 2, 0, 0, 3, 3);
    Paint(Cg(keep), 3, 3, [](int, int) { return 0xFF102030u; });
    // A layer inside the group shares the record of one outside it.
    ObjectNode* sharer = CreateNode(g_layerRoot, "W0/g/inner/sharer", 0, 1);
    ASSERT_TRUE(ShareCGRecord(sharer, Cg(keep)));
    EXPECT_EQ(Cg(keep)->mRefCount, 2);

    EXPECT_EQ(Delete().Text(0, "g/").Run(), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g", 1), nullptr);
    EXPECT_EQ(w0->mListCount, 1);
    ASSERT_EQ(Cg(keep)->mRefCount, 1);
    uint32_t word = 0;
    EXPECT_TRUE(CgPixelAt(Cg(keep), 2, 2, &word));
    EXPECT_EQ(word, 0xFF102030u);
}

// Nothing outside the tree may still point at a deleted layer.
TEST_F(CgDelete, NoReferenceOutlivesTheLayer) {
    WindowRecord* saved[kWindowCount];
    WindowRecord windows[kWindowCount] = {};
    for (int i = 0; i < kWindowCount; ++i) {
        saved[i] = g_windows[i];
        g_windows[i] = &windows[i];
    }
    InstallWindowLayerHooks();
    enum Ref { kDrag, kReadback, kWindowSet };
    struct Case {
        Ref ref;
        const char* name;      // what the command deletes
        const char* referred;  // the node the reference names
        int referredMode;
    } cases[] = {
        {kDrag, "a", "W0/a", 0},
        {kDrag, "g/", "W0/g/b", 0},  // a child of the deleted group
        {kReadback, "a", "W0/a", 0},
        {kReadback, "g/", "W0/g/b", 0},
        {kWindowSet, "g/", "W0/g", 1},
    };
    for (const Case& c : cases) {
        Image("W0/a", 1);
        Group("W0/g", 1, 8, 8);
        Image("W0/g/b", 1);
        ObjectNode* node = FindNodeByPath(g_layerRoot, c.referred, c.referredMode);
        ASSERT_NE(node, nullptr);
        g_dragLayerNode = nullptr;
        g_dragLayerCG = nullptr;
        g_dragLayerOn = 0;
        g_readbackLayer = nullptr;
        switch (c.ref) {
            case kDrag:
                g_dragLayerNode = node;
                g_dragLayerCG = Cg(node);
                g_dragLayerOn = 1;
                break;
            case kReadback: g_readbackLayer = node; break;
            case kWindowSet:
                windows[1].mLayerSet = node;
                Cg(node)->mWindowSet = 1;
                break;
        }
        EXPECT_EQ(Delete().Text(0, c.name).Run(), 0);
        EXPECT_EQ(g_dragLayerNode, nullptr) << c.referred;
        EXPECT_EQ(g_dragLayerCG, nullptr) << c.referred;
        EXPECT_EQ(g_dragLayerOn, 0) << c.referred;
        EXPECT_EQ(g_readbackLayer, nullptr) << c.referred;
        EXPECT_EQ(windows[1].mLayerSet, nullptr) << c.referred;
        // Clean up what this case left for the next one.
        Delete().Text(0, "a").Run();
        Delete().Text(0, "g/").Run();
    }
    // A drag layer whose record lives on in another holder stays.
    ObjectNode* a = Image("W0/a", 1);
    ObjectNode* twin = CreateNode(g_layerRoot, "W0/twin", 0, 1);
    ASSERT_TRUE(ShareCGRecord(twin, Cg(a)));
    g_dragLayerNode = a;
    g_dragLayerCG = Cg(a);
    g_dragLayerOn = 1;
    EXPECT_EQ(Delete().Text(0, "twin").Run(), 0);
    EXPECT_EQ(g_dragLayerNode, a);
    EXPECT_EQ(g_dragLayerOn, 1);
    EXPECT_EQ(Delete().Text(0, "a").Run(), 0);
    EXPECT_EQ(g_dragLayerNode, nullptr);
    EXPECT_EQ(g_dragLayerCG, nullptr);

    for (int i = 0; i < kWindowCount; ++i) g_windows[i] = saved[i];
    g_windowScreenImage = nullptr;
}
