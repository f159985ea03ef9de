#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/utilities.h"
#include "layer/layer_buffer.h"
#include "resource/resource_file.h"
#include "window/window.h"
#include "layer_fixture.h"
#include "support/temp_folder.h"

using Records = LayerTest;

// A new record claims a 1 x 1 size while `mPixels` and `mImage` are still null, so the size fields
// alone do not show that there is anything to read.
TEST_F(Records, NewRecordDefaults) {
    ObjectNode* node = CreateNode(g_layerRoot, "W0/a", 0, 1);
    CGRecord* cg = CreateNodeCG(node);
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(node->mPayload, cg);
    EXPECT_EQ(cg->mRefCount, 1);
    EXPECT_EQ(cg->mWidth, 1);
    EXPECT_EQ(cg->mHeight, 1);
    EXPECT_EQ(cg->mBufWidth, 1);
    EXPECT_EQ(cg->mBufHeight, 1);
    EXPECT_EQ(cg->mOpacity, 256);
    EXPECT_EQ(cg->mProgress, 256);
    EXPECT_EQ(cg->mScaleX, 10000);
    EXPECT_EQ(cg->mScaleY, 10000);
    EXPECT_EQ(cg->mSaturation, 128);
    EXPECT_EQ(cg->mTone, 0x808080);
    EXPECT_EQ(cg->mSpareSaturation, 128);
    EXPECT_EQ(cg->mSpareTone, 0x808080);
    EXPECT_EQ(cg->mVisible, 1);
    EXPECT_EQ(cg->mAlpha, 0);
    EXPECT_EQ(cg->mPixels, nullptr);
    EXPECT_EQ(cg->mImage, nullptr);
    EXPECT_STREQ(cg->mRulePath, "");
    EXPECT_STREQ(cg->mSubPath, "");
    EXPECT_EQ(cg->mX, 0);
    EXPECT_EQ(cg->mBlend, 0);
    EXPECT_EQ(cg->mTexState, 0);
}

// The size is width * 4 * (height + 1) + 4: one spare row and four spare bytes. A 0 x 0 image
// therefore still needs 0 * 4 * 1 + 4 = 4 bytes. The first case gives 32768 * 65537 + 4 =
// 2147516420, just above the largest signed 32-bit value, 2147483647.
TEST(CgBufferBytes, SixtyFourBitRuleAndRefusals) {
    size_t bytes = 0;
    ASSERT_TRUE(CgBufferBytes(8192, 65536, bytes));
    EXPECT_EQ(bytes, size_t{8192} * 4 * 65537 + 4);  // wraps in 32 bits
    ASSERT_TRUE(CgBufferBytes(0, 0, bytes));
    EXPECT_EQ(bytes, 4u);
    EXPECT_FALSE(CgBufferBytes(-1, 10, bytes));
    EXPECT_FALSE(CgBufferBytes(10, -1, bytes));
    // 2^40 pixels at 4 bytes over two rows is 2^43 bytes, which still fits in 64 bits, so this is
    // refused by a limit and not because the product overflows.
    EXPECT_FALSE(CgBufferBytes(int64_t{1} << 40, 1, bytes));
}

TEST_F(Records, BufferWidthLimit) {
    uint8_t* buffer = nullptr;
    ASSERT_TRUE(ReallocCGBuffer(buffer, 8192, 1));
    EXPECT_EQ(g_quitFlag.load(), 0);
    EXPECT_TRUE(plat::RecordedBoxes().empty());
    // With height 1 the buffer holds 8192 * 4 * 2 + 4 = 65540 bytes, so index 65539 is its last
    // byte.
    buffer[size_t{8192} * 4 * 2 + 3] = 7;  // the spare row and bytes are there
    uint8_t* kept = buffer;
    // One pixel past the widest accepted row. The refusal must come before the old block is
    // touched, because the caller goes on owning it and frees it below.
    EXPECT_FALSE(ReallocCGBuffer(buffer, 8193, 1));
    EXPECT_EQ(buffer, kept);  // the old buffer survives a refusal
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(g_quitFlag.load(), 1);
    auto boxes = plat::RecordedBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].text, "ＣＧサイズが大きすぎます。X=8193, Y=1");
    std::free(buffer);
}

TEST_F(Records, BufferRefusesNegativeAndHugeSizes) {
    // The third case has an accepted width but needs about 32 GiB. In the last one the height 2^33
    // would become 0 if cut to 32 bits and pass as a tiny image.
    struct Case {
        int64_t w, h;
    } cases[] = {{-1, 10}, {10, -1}, {8192, 1 << 20}, {4, int64_t{1} << 33}};
    for (const Case& c : cases) {
        // The error code and quit flag left by one case must not satisfy the checks of the next.
        ClearState();
        uint8_t* buffer = nullptr;
        EXPECT_FALSE(ReallocCGBuffer(buffer, c.w, c.h)) << c.w << "x" << c.h;
        EXPECT_EQ(buffer, nullptr);
        EXPECT_EQ(LastErrorCode(), 100010);
        EXPECT_EQ(g_quitFlag.load(), 1);
    }
}

TEST_F(Records, BlankGroupImage) {
    CGRecord* cg = CreateBlankCG("W0/g", 10, 5, 3);
    ASSERT_NE(cg, nullptr);
    ObjectNode* node = FindNodeByPath(g_layerRoot, "W0/g", 1);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->mIsGroup, 1);
    EXPECT_EQ(node->mPriority, 3);
    EXPECT_EQ(cg->mWidth, 10);
    EXPECT_EQ(cg->mBufHeight, 5);
    EXPECT_EQ(cg->mPixels, cg->mImage);
    for (int i = 0; i < 10 * 5 * 4; ++i) ASSERT_EQ(cg->mImage[i], 0) << i;
    EXPECT_EQ(cg->mDirty, 1);
    EXPECT_EQ(cg->mFullRedraw, 1);
    // The rectangle holds inclusive corners: a 10 x 5 image ends at column 9 and row 4.
    EXPECT_EQ(cg->mDirtyRect, (Rect64{0, 0, 9, 4}));
    // The new area reaches the window set.
    EXPECT_EQ(Cg(w0)->mChanged, 1);
    EXPECT_EQ(Cg(w0)->mDirtyRect, (Rect64{0, 0, 9, 4}));
}

// A refused size must leave neither a findable node nor an entry in the set's two counts, or later
// walks would meet a group that has no image.
TEST_F(Records, BlankGroupTooWideLeavesNoNode) {
    EXPECT_EQ(CreateBlankCG("W0/g", 8193, 5, 3), nullptr);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g", 1), nullptr);
    EXPECT_EQ(w0->mListCount, 0);
    EXPECT_EQ(w0->mIndexedCount, 0);
}

namespace {
int g_recordsFreed = 0;
void CountFree(CGRecord*) { ++g_recordsFreed; }
// These pointers are only compared after the deletion, never followed, since the nodes are gone by
// then.
std::vector<ObjectNode*> g_forgottenSets;
void RecordForget(ObjectNode* node) { g_forgottenSets.push_back(node); }
}  // namespace

// Sharing makes both nodes point at one record and raises its count to 2. Freeing the first holder
// only lowers the count to 1, and the pixels stay for the second; freeing that one releases the
// record.
TEST_F(Records, SharedRecordFreedOnceWithLastHolder) {
    g_recordsFreed = 0;
    g_releaseCgTextures = CountFree;
    ObjectNode* a = Image("W0/a", 1);
    ObjectNode* b = CreateNode(g_layerRoot, "W0/b", 0, 2);
    ASSERT_TRUE(ShareCGRecord(b, Cg(a)));
    CGRecord* shared = Cg(a);
    EXPECT_EQ(shared->mRefCount, 2);
    ASSERT_TRUE(ReallocCGBuffer(shared->mImage, 4, 4));
    shared->mPixels = shared->mImage;
    FreeLayerNode(a);
    EXPECT_EQ(g_recordsFreed, 0);
    EXPECT_EQ(Cg(b), shared);
    EXPECT_EQ(shared->mRefCount, 1);
    EXPECT_NE(shared->mPixels, nullptr);
    FreeLayerNode(b);
    EXPECT_EQ(g_recordsFreed, 1);
    EXPECT_EQ(w0->mListCount, 0);
    EXPECT_EQ(w0->mIndexedCount, 0);
}

TEST_F(Records, NonPositiveCountIsLeftAlone) {
    g_recordsFreed = 0;
    g_releaseCgTextures = CountFree;
    ObjectNode* a = Image("W0/a", 1);
    CGRecord* cg = Cg(a);
    cg->mRefCount = 0;
    a->mPayload = nullptr;  // keep the record out of the node's free
    ObjectNode* b = CreateNode(g_layerRoot, "W0/b", 0, 1);
    b->mPayload = cg;
    FreeLayerNode(b);
    EXPECT_EQ(g_recordsFreed, 0);
    // The record was not released with its node, so the test has to free it here.
    FreeBlock(cg);
    FreeLayerNode(a);
}

TEST_F(Records, DeleteClearsWindowSetAndReadbackLayer) {
    g_forgottenSets.clear();
    g_forgetWindowLayerSet = RecordForget;
    ObjectNode* w1 = CreateNode(g_layerRoot, "W1", 1, 2);
    CGRecord* cg = CreateNodeCG(w1);
    cg->mWindowSet = 1;
    ObjectNode* child = Image("W1/x", 1);
    // The global points at a child while the deletion starts at its parent, so each node freed on
    // the way down has to be checked against it.
    g_readbackLayer = child;
    DeleteLayerTree(w1);
    EXPECT_EQ(g_readbackLayer, nullptr);
    // Both nodes were offered to the windows; the set first among them is w1.
    ASSERT_EQ(g_forgottenSets.size(), 2u);
    // Children go before their parent, so a group still exists while its subtree is being freed.
    EXPECT_EQ(g_forgottenSets[0], child);
    EXPECT_EQ(g_forgottenSets[1], w1);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W1", 1), nullptr);
}

TEST_F(Records, FreeingAGroupFreesItsChildren) {
    g_recordsFreed = 0;
    g_releaseCgTextures = CountFree;
    Group("W0/g", 1, 8, 8);
    Image("W0/g/a", 1);
    Group("W0/g/h", 2, 4, 4);
    ObjectNode* outside = Image("W0/keep", 5);
    ASSERT_TRUE(ShareCGRecord(CreateNode(g_layerRoot, "W0/g/h/b", 0, 1), Cg(outside)));
    // Four nodes go (g, a, h and b) but only three records, because b merely lowers the count of
    // the record it shares with the outside layer from 2 to 1.
    FreeLayerNode(FindNodeByPath(g_layerRoot, "W0/g", 1));
    // The records of g, a and h; the one shared with "keep" survives.
    EXPECT_EQ(g_recordsFreed, 3);
    EXPECT_EQ(Cg(outside)->mRefCount, 1);
    EXPECT_EQ(w0->mListCount, 1);
    EXPECT_EQ(w0->mFirstChild, outside);
}

// The old 30 x 20 size and the alpha flag must both be replaced, leaving one mid-gray pixel with
// alpha 0.
TEST_F(Records, EmptyImageIsOneTransparentKeyPixel) {
    ObjectNode* a = Image("W0/a", 1, 0, 0, 30, 20);
    CGRecord* cg = Cg(a);
    cg->mAlpha = 1;
    ASSERT_EQ(LoadCGImage(cg, "", "CG"), 0);
    EXPECT_EQ(cg->mWidth, 1);
    EXPECT_EQ(cg->mBufHeight, 1);
    EXPECT_EQ(cg->mAlpha, 0);
    ASSERT_NE(cg->mPixels, nullptr);
    EXPECT_EQ(cg->mPixels, cg->mImage);
    const uint8_t expected[4] = {0x80, 0x80, 0x80, 0};
    EXPECT_EQ(std::memcmp(cg->mPixels, expected, 4), 0);
}

namespace {
// A decoder stand-in: a 3 x 2 image of opaque red, whatever the bytes.
int g_decodeCalls = 0;
// Returns 0 on success and sets the image, the pixel pointer and the visible size, but not the
// buffer size, the alpha flag or the tone cache. The load test can thus tell that `LoadCGImage`
// handles those itself.
int DecodeRed(const char*, ResourceFile* file, CGRecord* cg, int32_t kind) {
    ++g_decodeCalls;
    EXPECT_EQ(kind, kFilePng);
    EXPECT_EQ(file->mSize, 5u);  // the bytes of the file were read
    if (!ReallocCGBuffer(cg->mImage, 3, 2)) return 1;
    FillCGPixels(cg->mImage, 3, 2, 0xFFFF0000u);
    cg->mPixels = cg->mImage;
    cg->mWidth = 3;
    cg->mHeight = 2;
    return 0;
}
int FailDecode(const char*, ResourceFile*, CGRecord*, int32_t) { return -1; }
int LocateAsSound(ResourceFile& file, std::string& path, const char* name) {
    file.mSource = kSourcePack;
    file.mType = kFileWav;
    path = name;
    return 0;
}

// A game folder in a fresh temporary directory, entered for the test.
struct TempGameFolder {
    std::filesystem::path dir, previous;
    TempGameFolder() {
        previous = std::filesystem::current_path();
        dir = support::MakeTempFolder("talvek-layer-load-");
        std::filesystem::current_path(dir);
    }
    ~TempGameFolder() {
        // The folder is left before it is removed, since Windows refuses to delete a current
        // directory.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    void Write(const char* name, const char* bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
};
}  // namespace

TEST_F(Records, LoadImageFile) {
    TempGameFolder game;
    game.Write("BG.png", "PNG!!");
    g_decodeLayerImage = DecodeRed;
    g_decodeCalls = 0;
    ObjectNode* a = Image("W0/a", 1);
    CGRecord* cg = Cg(a);
    // Not found anywhere: an empty image and no error.
    EXPECT_EQ(LoadCGImage(cg, "missing", "CG"), 0);
    EXPECT_EQ(cg->mWidth, 1);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_decodeCalls, 0);
    // A decoded image replaces the pixels and drops the tone cache.
    ASSERT_TRUE(ReallocCGBuffer(cg->mToneCache, 1, 1));
    // Loading frees the tone cache, so a pixel pointer aimed at it would dangle unless it is moved
    // back to `mImage`.
    cg->mPixels = cg->mToneCache;
    cg->mAlpha = 1;
    // The name has no extension and differs in case from the file `BG.png`, yet it must find it.
    EXPECT_EQ(LoadCGImage(cg, "bg", "CG"), 0);
    EXPECT_EQ(g_decodeCalls, 1);
    EXPECT_EQ(cg->mAlpha, 0);
    EXPECT_EQ(cg->mBufWidth, 3);
    EXPECT_EQ(cg->mBufHeight, 2);
    EXPECT_EQ(cg->mToneCache, nullptr);
    EXPECT_EQ(cg->mPixels, cg->mImage);
    EXPECT_EQ(g_quitFlag.load(), 0);
    // A decode failure is a read failure.
    g_decodeLayerImage = FailDecode;
    // The decoder's -1 comes back as 1; -1 from `LoadCGImage` is the result for a file of the
    // wrong type. Having no decoder installed also gives 1.
    EXPECT_EQ(LoadCGImage(cg, "bg", "CG"), 1);
    g_decodeLayerImage = nullptr;
    EXPECT_EQ(LoadCGImage(cg, "bg", "CG"), 1);
}

TEST_F(Records, LoadingASoundIntoALayerIsRefused) {
    g_locateLayerImage = LocateAsSound;
    ObjectNode* a = Image("W0/a", 1);
    EXPECT_EQ(LoadCGImage(Cg(a), "se01", "CG"), -1);
    EXPECT_EQ(LastErrorCode(), 100030);
    EXPECT_EQ(g_quitFlag.load(), 1);
}

TEST_F(Records, DeletedSetLeavesItsWindowsWithoutOne) {
    ASSERT_EQ(AllocWindowRecords(), 0);
    ObjectNode* w1 = CreateNode(g_layerRoot, "W1", 1, 2);
    CreateNodeCG(w1)->mWindowSet = 1;
    g_windows[0]->mLayerSet = w0;
    g_windows[1]->mLayerSet = w1;
    g_windows[3]->mLayerSet = w1;  // two windows may show one set
    static CGRecord screen{};
    screen.mChanged = 1;
    g_windows[2]->mScreenImage = &screen;
    DeleteLayerTree(w1);
    EXPECT_EQ(g_windows[0]->mLayerSet, w0);
    EXPECT_EQ(g_windows[1]->mLayerSet, nullptr);
    EXPECT_EQ(g_windows[3]->mLayerSet, nullptr);
    // The screen images are reset with the tree.
    ResetDirtyRects(g_layerRoot->mFirstChild);
    EXPECT_EQ(screen.mChanged, 0);
    // The record has static storage and belongs to the test, so it is detached before the window
    // records are freed.
    g_windows[2]->mScreenImage = nullptr;
    FreeWindowRecords();
}

TEST(CgPixelAt, RefusesMissingPixelsAndOutsidePlaces) {
    CGRecord cg{};
    cg.mWidth = 3;
    cg.mHeight = 2;
    uint32_t v = 7;
    EXPECT_FALSE(CgPixelAt(&cg, 0, 0, &v));  // a record without pixels
    EXPECT_FALSE(CgPixelAt(nullptr, 0, 0, &v));
    uint8_t pixels[3 * 2 * 4] = {};
    // Pixel (2, 1) starts at byte (1 * 3 + 2) * 4 = 20. Its bytes run blue, green, red, alpha, so
    // 0x11, 0, 0x33, 0xFF read as 0xFF330011.
    pixels[(1 * 3 + 2) * 4 + 0] = 0x11;
    pixels[(1 * 3 + 2) * 4 + 2] = 0x33;
    pixels[(1 * 3 + 2) * 4 + 3] = 0xFF;
    cg.mPixels = pixels;
    EXPECT_TRUE(CgPixelAt(&cg, 2, 1, &v));
    EXPECT_EQ(v, 0xFF330011u);
    // Both coordinates need their own check: (3, 0) gives index 3, which lies inside the buffer
    // but is pixel (0, 1). The value is set to 7 each round to show that a refusal writes nothing.
    for (auto [x, y] : {std::pair<int64_t, int64_t>{3, 0}, {0, 2}, {-1, 0}, {0, -1}, {INT64_MAX, 0}}) {
        v = 7;
        EXPECT_FALSE(CgPixelAt(&cg, x, y, &v)) << x << "," << y;
        EXPECT_EQ(v, 7u);
    }
}
