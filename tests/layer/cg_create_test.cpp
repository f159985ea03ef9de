// Command 1 on argument tables filled by hand (the script path is tested
// with assembled scripts elsewhere).
#include <cstring>
#include <string>
#include <vector>

#include "core/types/command_args.h"
#include "layer/layer_buffer.h"
#include "layer/layer_commands.h"
#include "layer/layer_order.h"
#include "layer_fixture.h"
#include "resource/resource_file.h"
#include "support/hand_args.h"
#include "vm/variables.h"


namespace {

enum Op : uint8_t { kSet = 0, kAdd = 1, kSub = 2, kMul = 3, kDiv = 4, kMod = 5 };

using Args = support::HandArgs<RunCgCreate>;

// A decoder stand-in: a w x h image whose pixel i is the word 0x80000000 + i.
int g_decodeWidth = 10, g_decodeHeight = 10;
int DecodeNumbered(const char*, ResourceFile*, CGRecord* cg, int32_t) {
    if (!ReallocCGBuffer(cg->mImage, g_decodeWidth, g_decodeHeight)) return 1;
    for (int i = 0; i < g_decodeWidth * g_decodeHeight; ++i) {
        uint32_t v = 0x80000000u + static_cast<uint32_t>(i);
        std::memcpy(cg->mImage + i * 4, &v, 4);
    }
    cg->mPixels = cg->mImage;
    cg->mWidth = g_decodeWidth;
    cg->mHeight = g_decodeHeight;
    return 0;
}
int LocateAnyAsPng(ResourceFile& file, std::string& path, const char* name) {
    file.mSource = kSourceRegistered;
    file.mType = kFilePng;
    path = name;
    return 0;
}
// Registered file bytes for the reader by source.
uint8_t g_fileBytes[4] = {1, 2, 3, 4};
RegisteredFile g_files[1];

uint32_t PixelOf(const CGRecord* cg, int x, int y) {
    uint32_t v;
    std::memcpy(&v, cg->mPixels + (static_cast<size_t>(y) * cg->mWidth + x) * 4, 4);
    return v;
}

}  // namespace

class CgCreate : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        SetAllOptionFlags();
        g_gpuRedraw = 0;
        g_decodeWidth = g_decodeHeight = 10;
        g_locateLayerImage = LocateAnyAsPng;
        g_decodeLayerImage = DecodeNumbered;
        g_files[0] = RegisteredFile{"", 4, g_fileBytes};
        g_registeredFiles = g_files;
        g_registeredFileCount = 1;
    }
    void TearDown() override {
        SetAllOptionFlags();  // all on, as at start-up, for the tests after these
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        LayerTest::TearDown();
    }
    // A 10 x 10 image layer made by the command itself.
    ObjectNode* MakeLayer(const char* name, int64_t priority) {
        EXPECT_EQ(Args().Text(0, name).Int(6, priority).Text(46, "img").Run(), 0);
        std::string path = std::string("W0/") + name;
        return FindNodeByPath(g_layerRoot, path.c_str(), 0);
    }
    void CleanFrame() {
        ResetDirtyRects(g_layerRoot->mFirstChild);
        g_gpuRedraw = 0;
    }
};

TEST_F(CgCreate, NameNumberMakesAnImageLayerWithThatPriority) {
    EXPECT_EQ(Args().Text(0, "bg").Int(1, 3).Text(46, "").Run(), 0);
    ObjectNode* node = FindNodeByPath(g_layerRoot, "W0/bg.3", 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mPriority, 3);
    EXPECT_EQ(node->mIsGroup, 0);
    EXPECT_EQ(Cg(node)->mWidth, 1);  // the empty image
    EXPECT_NE(Cg(node)->mPixels, nullptr);
    // A trailing "/" with a number is still an image layer; updating it finds it.
    EXPECT_EQ(Args().Text(0, "bg").Int(1, 3).Int(4, 7).Run(), 0);
    EXPECT_EQ(Cg(node)->mX, 7);
    // "fg/" with a number names "fg/.-1" below a group "fg" that is not there.
    EXPECT_EQ(Args().Text(0, "fg/").Int(1, -1).Text(46, "").Run(), 0xFF);
    EXPECT_EQ(LastErrorCode(), 100230);
    ClearState();
    EXPECT_EQ(Args().Text(0, "g/").Int(6, 1).Int(9, 4).Int(10, 4).Run(), 0);
    EXPECT_EQ(Args().Text(0, "g/").Int(1, -1).Text(46, "").Run(), 0);
    ObjectNode* inner = FindNodeByPath(g_layerRoot, "W0/g/.-1", 0);
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->mIsGroup, 0);
    EXPECT_EQ(inner->mPriority, -1);
}

TEST_F(CgCreate, PriorityFloorRules) {
    struct Case {
        int64_t start;
        uint8_t op;
        int64_t value;
        int64_t expected;
    } cases[] = {
        {3, kSet, 0, 0},     // "=" is not floored
        {3, kSet, -4, -4},
        {3, kSub, 5, 1},     // "-=" stops at 1
        {3, kAdd, -10, -7},  // "+=" is not floored
        {3, kMul, -2, 1},
        {3, kDiv, 0, 3},
        {3, kMod, 2, 3},
    };
    for (const Case& c : cases) {
        ObjectNode* node = MakeLayer("a", c.start);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(Args().Text(0, "a").Int(6, c.value, c.op).Run(), 0);
        EXPECT_EQ(node->mPriority, c.expected) << int(c.op) << " " << c.value;
        FreeLayerNode(node);
    }
    // A new layer starts from 1 for the operator.
    EXPECT_EQ(Args().Text(0, "n").Int(6, 5, kSub).Text(46, "x").Run(), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/n", 0)->mPriority, 1);
    // An explicit -1 is a priority, not a missing one.
    EXPECT_EQ(Args().Text(0, "m").Int(6, -1).Text(46, "x").Run(), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/m", 0)->mPriority, -1);
}

TEST_F(CgCreate, RelinkEvenWhenUnchanged) {
    ObjectNode* a = MakeLayer("a", 5);
    MakeLayer("b", 5);
    CleanFrame();
    EXPECT_EQ(Args().Text(0, "a").Int(6, 5).Run(), 0);
    EXPECT_EQ(w0->mLastChild, a);
    EXPECT_EQ(g_gpuRedraw, 1);
    EXPECT_EQ(Cg(w0)->mChanged, 1);
}

TEST_F(CgCreate, ClampedSettings) {
    struct Field {
        uint8_t param;
        int64_t lo, hi;
        int64_t (*read)(const CGRecord*);
    } fields[] = {
        {3, 0, 256, [](const CGRecord* r) -> int64_t { return r->mOpacity; }},
        {7, 0, 256, [](const CGRecord* r) -> int64_t { return r->mSaturation; }},
        {8, 0, 0x1000000, [](const CGRecord* r) -> int64_t { return r->mTone; }},
        {50, 0, 256, [](const CGRecord* r) -> int64_t { return r->mProgress; }},
        {40, 0, 256, [](const CGRecord* r) -> int64_t { return r->mSpareSaturation; }},
        {41, 0, 0x1000000, [](const CGRecord* r) -> int64_t { return r->mSpareTone; }},
        {44, 0, 256, [](const CGRecord* r) -> int64_t { return r->mFade; }},
        {45, 0, 1, [](const CGRecord* r) -> int64_t { return r->mKeepBuffer; }},
    };
    for (const Field& f : fields) {
        ObjectNode* node = MakeLayer("a", 1);
        CGRecord* cg = Cg(node);
        const int64_t mid = (f.lo + f.hi) / 2 + 1;
        struct Step {
            uint8_t op;
            int64_t value, expected;
        } steps[] = {
            {kSet, f.hi + 44, f.hi + 44},  // "=" stores unclamped
            {kSet, mid, mid},
            {kAdd, f.hi * 2 + 5, f.hi},    // "+=" to the upper bound
            {kSet, mid, mid},
            {kSub, f.hi * 2 + 5, f.lo},    // "-=" to the lower bound
            {kSet, mid, mid},
            {kMul, 1000, f.hi},            // "*=" both
            {kMul, -1, f.lo},
            {kSet, mid, mid},
            {kDiv, -1, f.lo},              // "/=" both
            {kDiv, 0, f.lo},               // "/=" 0 leaves it
            {kSet, mid, mid},
            {kMod, 2, mid},
        };
        for (const Step& s : steps) {
            EXPECT_EQ(Args().Text(0, "a").Int(f.param, s.value, s.op).Run(), 0);
            EXPECT_EQ(f.read(cg), s.expected) << "param " << int(f.param) << " op " << int(s.op) << " " << s.value;
        }
        FreeLayerNode(node);
    }
}

TEST_F(CgCreate, PlainAndOperatorSettings) {
    ObjectNode* node = MakeLayer("a", 1);
    CGRecord* cg = Cg(node);
    EXPECT_EQ(Args().Text(0, "a").Int(2, 0x100, kAdd).Int(54, 0x1F3).Int(53, 0x12345).Int(42, 0x207).Run(), 0);
    EXPECT_EQ(cg->mVisible, 0);  // low byte, operator ignored
    EXPECT_EQ(cg->mBlend, 0xF3);
    EXPECT_EQ(cg->mVague, 0x2345);
    EXPECT_EQ(cg->mSpareFlag, 7);
    EXPECT_EQ(Args().Text(0, "a").Int(30, 2, kMul).Int(31, 5, kSub).Int(35, 7).Int(36, -7).Int(37, 1).Int(38, 2)
                  .Int(39, 99).Int(56, 4).Int(57, 3, kAdd).Run(), 0);
    EXPECT_EQ(cg->mScaleX, 20000);
    EXPECT_EQ(cg->mScaleY, 9995);
    EXPECT_EQ(cg->mPivotX, 7);
    EXPECT_EQ(cg->mPivotY, -7);
    EXPECT_EQ(cg->mEmoteX, 1);
    EXPECT_EQ(cg->mEmoteY, 2);
    EXPECT_EQ(cg->mSpareValue, 99);
    EXPECT_EQ(cg->mKey1, 4);
    EXPECT_EQ(cg->mKey2, 3);
    // Rotations: the operator on the integer part, stored as a float.
    cg->mRotX = 12.75f;
    EXPECT_EQ(Args().Text(0, "a").Int(32, 3, kAdd).Int(33, 9000).Int(34, 2, kMul).Run(), 0);
    EXPECT_FLOAT_EQ(cg->mRotX, 15.0f);
    EXPECT_FLOAT_EQ(cg->mRotY, 9000.0f);
    EXPECT_FLOAT_EQ(cg->mRotZ, 0.0f);
    // Paths: the rule path with its number, the second image path.
    EXPECT_EQ(Args().Text(0, "a").Text(51, "rule").Int(52, 4).Text(43, "sub").Run(), 0);
    EXPECT_STREQ(cg->mRulePath, "rule.4");
    EXPECT_STREQ(cg->mSubPath, "sub");
    std::string longName(400, 'x');
    EXPECT_EQ(Args().Text(0, "a").Text(51, longName.c_str()).Run(), 0);
    EXPECT_EQ(std::strlen(cg->mRulePath), CG_NAME_MAX - 1);
    // The read-back layer.
    EXPECT_EQ(Args().Text(0, "a").Int(26, 1).Run(), 0);
    EXPECT_EQ(g_readbackLayer, node);
    EXPECT_EQ(Args().Text(0, "a").Int(26, 0).Run(), 0);
    EXPECT_EQ(g_readbackLayer, nullptr);
}

TEST_F(CgCreate, SameValuesDirtyNothing) {
    ObjectNode* node = MakeLayer("a", 1);
    CGRecord* cg = Cg(node);
    cg->mX = 3;
    CleanFrame();
    EXPECT_EQ(Args().Text(0, "a").Int(2, 1).Int(3, 256).Int(4, 3).Int(5, 0).Int(28, 0).Int(7, 128).Int(8, 0x808080)
                  .Run(), 0);
    EXPECT_EQ(g_gpuRedraw, 0);
    EXPECT_EQ(Cg(w0)->mChanged, 0);
    EXPECT_EQ(cg->mX100, 0);  // unchanged x never touched the hundredths
}

TEST_F(CgCreate, MoveDirtiesOldAndNewPlace) {
    ObjectNode* node = MakeLayer("a", 1);
    CleanFrame();
    EXPECT_EQ(Args().Text(0, "a").Int(4, 50).Run(), 0);
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{0, 0, 59, 9}));
    EXPECT_EQ(Cg(node)->mX100, 5000);
    EXPECT_EQ(g_gpuRedraw, 1);
    // Hundredths set the pixels, truncating toward zero.
    EXPECT_EQ(Args().Text(0, "a").Int(28, -250).Int(29, 199).Run(), 0);
    EXPECT_EQ(Cg(node)->mX, -2);
    EXPECT_EQ(Cg(node)->mY, 1);
}

TEST_F(CgCreate, VerticalPositionIs32Bit) {
    ObjectNode* node = MakeLayer("a", 1);
    CGRecord* cg = Cg(node);
    EXPECT_EQ(Args().Text(0, "a").Int(4, int64_t{1} << 40).Int(5, (int64_t{1} << 32) + 5).Run(), 0);
    EXPECT_EQ(cg->mX, int64_t{1} << 40);
    EXPECT_EQ(cg->mX100, (int64_t{1} << 40) * 100);
    EXPECT_EQ(cg->mY, 5);
    EXPECT_EQ(cg->mY100, 500);
    EXPECT_EQ(Args().Text(0, "a").Int(5, 0x7FFFFFFF).Int(5, 1, kAdd).Run(), 0);
    // The last record of a parameter wins the slot; "+= 1" from 5 is 6.
    EXPECT_EQ(cg->mY, 6);
    EXPECT_EQ(Args().Text(0, "a").Int(5, 0x7FFFFFFF).Run(), 0);
    EXPECT_EQ(Args().Text(0, "a").Int(5, 1, kAdd).Run(), 0);
    EXPECT_EQ(cg->mY, INT32_MIN);
    EXPECT_EQ(Args().Text(0, "a").Int(5, 30000000).Run(), 0);
    EXPECT_EQ(cg->mY100, static_cast<int32_t>(static_cast<uint32_t>(30000000) * 100u));
}

TEST_F(CgCreate, CanvasAroundTheLoadedImage) {
    ObjectNode* node = MakeLayer("a", 1);
    CGRecord* cg = Cg(node);
    // Size without an image: pixels and size stay, a redraw is asked for.
    CleanFrame();
    uint8_t* before = cg->mImage;
    EXPECT_EQ(Args().Text(0, "a").Int(9, 30).Int(10, 40).Run(), 0);
    EXPECT_EQ(cg->mImage, before);
    EXPECT_EQ(cg->mWidth, 10);
    EXPECT_EQ(g_gpuRedraw, 1);
    // With the image: a 14 x 12 opaque black canvas, the image at the top left.
    EXPECT_EQ(Args().Text(0, "a").Text(46, "img").Int(9, 14).Int(10, 12).Run(), 0);
    EXPECT_EQ(cg->mWidth, 14);
    EXPECT_EQ(cg->mHeight, 12);
    EXPECT_EQ(cg->mBufWidth, 14);
    EXPECT_EQ(cg->mPixels, cg->mImage);
    EXPECT_EQ(PixelOf(cg, 0, 0), 0x80000000u);
    EXPECT_EQ(PixelOf(cg, 9, 9), 0x80000000u + 99);
    EXPECT_EQ(PixelOf(cg, 10, 0), 0xFF000000u);
    EXPECT_EQ(PixelOf(cg, 0, 10), 0xFF000000u);
    EXPECT_EQ(PixelOf(cg, 13, 11), 0xFF000000u);
    // A smaller canvas cuts the image.
    EXPECT_EQ(Args().Text(0, "a").Text(46, "img").Int(9, 4).Int(10, 3).Run(), 0);
    EXPECT_EQ(PixelOf(cg, 3, 2), 0x80000000u + 23);
    // One of the two alone is an error.
    EXPECT_EQ(Args().Text(0, "a").Text(46, "img").Int(9, 4).Run(), 0xFF);
    EXPECT_EQ(LastErrorCode(), 100243);
    ClearState();
    EXPECT_EQ(Args().Text(0, "a").Text(46, "img").Int(9, -4).Int(10, 3).Run(), 0xFF);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(cg->mWidth, 10);  // the loaded image stays whole
}

TEST_F(CgCreate, Mask) {
    ObjectNode* node = MakeLayer("a", 1);
    g_decodeWidth = 3;
    g_decodeHeight = 3;
    ObjectNode* small = MakeLayer("small", 1);
    g_decodeWidth = g_decodeHeight = 10;
    ObjectNode* mask = MakeLayer("mask", 1);
    for (int i = 0; i < 100; ++i) Cg(mask)->mPixels[i * 4] = static_cast<uint8_t>(i * 2);
    EXPECT_EQ(Args().Text(0, "a").Text(48, "mask").Run(), 0);
    EXPECT_EQ(Cg(node)->mAlpha, 1);
    EXPECT_EQ(Cg(node)->mImage[7 * 4 + 3], 14);
    EXPECT_EQ(Cg(node)->mImage[7 * 4], 7);  // colour kept
    // A mask that names no layer is ignored.
    EXPECT_EQ(Args().Text(0, "small").Text(48, "nothing").Run(), 0);
    EXPECT_EQ(Cg(small)->mAlpha, 0);
    // Another size ends the program after the message.
    EXPECT_EQ(Args().Text(0, "small").Text(48, "mask").Run(), 0xFF);
    EXPECT_EQ(g_quitFlag.load(), 1);
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "レイヤ画像とマスクレイヤ画像のサイズが異なります。");
}

TEST_F(CgCreate, CreationErrors) {
    Group("W0/g", 1, 8, 8);
    MakeLayer("a", 1);
    struct Case {
        const char* what;
        Args (*args)();
        uint8_t result;
        int code;
    } cases[] = {
        {"no image, no share", [] { return std::move(Args().Text(0, "new").Int(6, 1)); }, 0xFF, 101230},
        {"no priority", [] { return std::move(Args().Text(0, "new").Text(46, "x")); }, 0xFF, 100240},
        {"share missing", [] { return std::move(Args().Text(0, "new").Int(6, 1).Text(47, "none")); }, 0xFF, 101250},
        {"image on a new group", [] { return std::move(Args().Text(0, "h/").Int(6, 1).Int(9, 2).Int(10, 2).Text(46, "x")); }, 0xFF, 101280},
        {"share on a new group", [] { return std::move(Args().Text(0, "h/").Int(6, 1).Text(47, "a")); }, 0xFF, 101280},
        {"image on a group", [] { return std::move(Args().Text(0, "g/").Text(46, "x")); }, 0xFF, 101280},
        {"space in the name", [] { return std::move(Args().Text(0, "g/a b").Text(46, "x").Int(6, 1)); }, 0xFF, 100242},
        {"empty share", [] { return std::move(Args().Text(0, "new").Int(6, 1).Text(47, "")); }, 0xFF, 0},
        {"group without a size", [] { return std::move(Args().Text(0, "h/").Int(6, 1).Int(9, 2)); }, 0, 0},
        {"group without a priority", [] { return std::move(Args().Text(0, "h/").Int(9, 2).Int(10, 2)); }, 0, 0},
    };
    for (const Case& c : cases) {
        ClearState();
        EXPECT_EQ(c.args().Run(), c.result) << c.what;
        EXPECT_EQ(LastErrorCode(), c.code) << c.what;
        EXPECT_EQ(g_quitFlag.load(), c.code ? 1 : 0) << c.what;
        // Nothing was created by a refused command.
        EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/new", 0), nullptr) << c.what;
        EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/h", 1), nullptr) << c.what;
    }
    // With option 1 off a new layer without an image is quietly skipped.
    ClearState();
    g_optionFlags[1] = 0;
    EXPECT_EQ(Args().Text(0, "new").Int(6, 1).Run(), 0);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/new", 0), nullptr);
}

TEST_F(CgCreate, ShareAnotherLayersRecord) {
    ObjectNode* a = MakeLayer("a", 1);
    CleanFrame();
    EXPECT_EQ(Args().Text(0, "c").Int(6, 3).Text(47, "a").Run(), 0);
    EXPECT_EQ(Cg(w0)->mChanged, 1);  // the new holder shows the image at once
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{0, 0, 9, 9}));
    EXPECT_EQ(Args().Text(0, "b").Int(6, 2).Text(47, "a").Int(4, 9).Run(), 0);
    ObjectNode* b = FindNodeByPath(g_layerRoot, "W0/b", 0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Cg(b), Cg(a));
    EXPECT_EQ(Cg(a)->mRefCount, 3);
    EXPECT_EQ(Cg(a)->mX, 9);  // one set of settings for all
}

TEST_F(CgCreate, GroupCreateAndResize) {
    ObjectNode* child = nullptr;
    EXPECT_EQ(Args().Text(0, "g/").Int(6, 2).Int(9, 12).Int(10, 6).Run(), 0);
    ObjectNode* g = FindNodeByPath(g_layerRoot, "W0/g", 1);
    ASSERT_NE(g, nullptr);
    CGRecord* cg = Cg(g);
    EXPECT_EQ(g->mPriority, 2);
    EXPECT_EQ(cg->mWidth, 12);
    EXPECT_EQ(cg->mHeight, 6);
    EXPECT_EQ(cg->mDirty, 1);
    EXPECT_EQ(cg->mDirtyRect, (Rect64{0, 0, 11, 5}));
    EXPECT_EQ(Args().Text(0, "g/x").Int(6, 1).Text(46, "img").Run(), 0);
    child = FindNodeByPath(g_layerRoot, "W0/g/x", 0);
    ASSERT_NE(child, nullptr);
    CleanFrame();
    // A new width: a new cleared image of that size, dirty as a whole.
    int composed = 0;
    static int* counter;
    counter = &composed;
    const ComposeGroupImageHook compositor = g_composeGroupImage;  // put back for the tests after this one
    g_composeGroupImage = [](ObjectNode*) {
        ++*counter;
        return 0;
    };
    EXPECT_EQ(Args().Text(0, "g/").Int(9, 20).Run(), 0);
    g_composeGroupImage = compositor;
    EXPECT_EQ(composed, 1);
    EXPECT_EQ(cg->mWidth, 20);
    EXPECT_EQ(cg->mBufWidth, 20);
    EXPECT_EQ(cg->mFullRedraw, 1);
    EXPECT_EQ(cg->mDirtyRect, (Rect64{0, 0, 19, 5}));
    EXPECT_EQ(Cg(w0)->mChanged, 1);
    // Too wide: refused, and the group keeps its size and buffer.
    ClearState();
    uint8_t* before = cg->mImage;
    EXPECT_EQ(Args().Text(0, "g/").Int(9, 8193).Run(), 0xFF);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(cg->mWidth, 20);
    EXPECT_EQ(cg->mImage, before);
    ClearState();
    EXPECT_EQ(Args().Text(0, "g/").Int(10, -1).Run(), 0xFF);
    EXPECT_EQ(cg->mHeight, 6);
    // A zero size is a container: kept, no buffer made.
    ClearState();
    EXPECT_EQ(Args().Text(0, "g/").Int(9, 0).Run(), 0);
    EXPECT_EQ(cg->mWidth, 0);
    EXPECT_EQ(cg->mImage, before);
    EXPECT_EQ(LastErrorCode(), 0);
}
