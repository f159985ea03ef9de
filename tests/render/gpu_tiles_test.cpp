// Texture tiles: the grid against the size table and the limits, the
// overflow refusals, the texels of the overhang, the refill, the host tile
// and the 16-bit textures.
#include "gpu_fixture.h"

namespace {

using namespace gputest;

using GpuTiles = GpuTest;

std::vector<int32_t> Sides(const int32_t* sides, int count) { return std::vector<int32_t>(sides, sides + count); }

TEST_F(GpuTiles, GridFollowsTheSizeTableAndTheLimits) {
    struct Case {
        int32_t width, height, maxW, maxH, deviceMax;
        std::vector<int32_t> columns, rows;
    } cases[] = {
        {1280, 720, 512, 256, 0, {512, 512, 256}, {256, 256, 256}},
        {100, 10, 512, 256, 0, {512}, {16}},              // narrower than 512: one 512 column
        {300, 300, 512, 256, 0, {512}, {256, 64}},
        {600, 40, 0, 0, 0, {512, 128}, {64}},              // no per-call limit: the settings' 512 x 256
        {1100, 17, 1024, 1024, 0, {512, 512, 128}, {32}},  // the settings limit below the call's
        {300, 300, 512, 256, 256, {256, 64}, {256, 64}},   // a device maximum below 512 holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        if (c.deviceMax) {
            ReleaseDirect3D();
            ResetGpuOnceChecks();
            plat::SetSoftGpuMaxTextureSize(c.deviceMax, c.deviceMax);
            ASSERT_EQ(InitDirect3D(), 0);
        }
        ObjectNode* n = Solid("W0/a", 1, 0, 0, c.width, c.height, 0xFF102030u);
        CGRecord* cg = Cg(n);
        ASSERT_EQ(UploadCgTextures(cg, 0, c.maxW, c.maxH), 0);
        EXPECT_EQ(Sides(cg->mTileWidths, cg->mTileCols), c.columns);
        EXPECT_EQ(Sides(cg->mTileHeights, cg->mTileRows), c.rows);
        for (int i = 0; i < cg->mTileCols * cg->mTileRows; ++i) EXPECT_NE(cg->mTiles[i], nullptr) << i;
        EXPECT_EQ(cg->mTiles[cg->mTileCols * cg->mTileRows], nullptr);
        EXPECT_EQ(cg->mPivotX, int64_t{c.width} * 50);
        EXPECT_EQ(cg->mPivotY, int64_t{c.height} * 50);
        EXPECT_EQ(cg->mTexMaxWidth, c.maxW);
        DeleteLayerTree(n);
    }
}

TEST_F(GpuTiles, OverflowingGridsAreRefusedWithNoTileMade) {
    struct Case {
        int32_t width, height, maxW, maxH;
        const char* box;
    } cases[] = {
        {600, 16, 16, 16, "TXNUM Overflow Error."},
        {20, 600, 16, 16, "TYNUM Overflow Error. SX = 20, SY = 600, mRest = 88"},
        // 16 x 22 tiles do not fit the table of 256: 16 rows of 16 fit, 84 pixels do not.
        {512, 340, 32, 16, "TYNUM Overflow Error. SX = 512, SY = 340, mRest = 84"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ClearState();
        ObjectNode* n = Solid("W0/a", 1, 0, 0, c.width, c.height, 0xFF102030u);
        const int live = plat::SoftGpuLiveObjects();
        EXPECT_EQ(UploadCgTextures(Cg(n), 0, c.maxW, c.maxH), -1);
        EXPECT_TRUE(BoxShown(c.box));
        EXPECT_EQ(plat::SoftGpuLiveObjects(), live);
        for (CgTexture* t : Cg(n)->mTiles) EXPECT_EQ(t, nullptr);
        DeleteLayerTree(n);
    }
}

// The last column's and row's overhang is transparent black; the image's
// pixels land on the texels of their tile.
TEST_F(GpuTiles, TilesHoldTheImageAndZeroBeyondIt) {
    ObjectNode* n = Layer("W0/a", 1, 0, 0, 40, 20, [](int x, int y) { return Bgra(x, y, x + y, 255); });
    CGRecord* cg = Cg(n);
    ASSERT_EQ(UploadCgTextures(cg, 0, 32, 16), 0);
    ASSERT_EQ(Sides(cg->mTileWidths, cg->mTileCols), (std::vector<int32_t>{512}));  // the narrow-image rule
    ASSERT_EQ(Sides(cg->mTileHeights, cg->mTileRows), (std::vector<int32_t>{16, 16}));
    const std::vector<uint32_t> top = TileTexels(cg, 0), bottom = TileTexels(cg, 1);
    EXPECT_EQ(top[0], Bgra(0, 0, 0, 255));
    EXPECT_EQ(top[15 * 512 + 39], Bgra(39, 15, 54, 255));
    EXPECT_EQ(top[15 * 512 + 40], 0u);
    EXPECT_EQ(bottom[3 * 512 + 7], Bgra(7, 19, 26, 255));
    EXPECT_EQ(bottom[4 * 512 + 7], 0u);  // below the image
    EXPECT_EQ(bottom[15 * 512 + 511], 0u);
}

// Pasting refills the tiles in place: grid, pivot and textures stay, the
// texels change; a source smaller than the target is refused.
TEST_F(GpuTiles, PasteRefillsExistingTilesOnly) {
    ObjectNode* target = Solid("W0/t", 1, 0, 0, 40, 20, Bgra(1, 1, 1, 255));
    ObjectNode* source = Solid("W0/s", 2, 0, 0, 40, 20, Bgra(9, 8, 7, 255));
    ObjectNode* small = Solid("W0/small", 3, 0, 0, 39, 20, Bgra(5, 5, 5, 255));
    CGRecord* t = Cg(target);
    ASSERT_EQ(UploadCgTextures(t, 0, 32, 16), 0);
    t->mPivotX = 777;
    CgTexture* tiles[2] = {t->mTiles[0], t->mTiles[1]};
    const int live = plat::SoftGpuLiveObjects();
    ASSERT_EQ(PasteSprite(source, target), 0);
    EXPECT_EQ(t->mTiles[0], tiles[0]);
    EXPECT_EQ(t->mTiles[1], tiles[1]);
    EXPECT_EQ(t->mPivotX, 777);
    EXPECT_EQ(t->mTileRows, 2);
    EXPECT_EQ(plat::SoftGpuLiveObjects(), live);
    EXPECT_EQ(TileTexels(t, 1)[0], Bgra(9, 8, 7, 255));
    EXPECT_EQ(PasteSprite(small, target), -1);
    EXPECT_EQ(PasteSprite(target, source), -1);  // the target has no tiles
    EXPECT_EQ(TileTexels(t, 1)[0], Bgra(9, 8, 7, 255));
}

TEST_F(GpuTiles, HostLayerGetsOneUnfilledGameSizeTile) {
    g_emoteAvailable = 1;
    ObjectNode* n = Solid("W0/host", 1, 0, 0, 8, 8, Bgra(1, 2, 3, 255));
    CGRecord* cg = Cg(n);
    cg->mTexState = 2;
    ASSERT_EQ(UploadCgTextures(cg, 0, 512, 256), 0);
    EXPECT_EQ(cg->mTileCols, 1);
    EXPECT_EQ(cg->mTileRows, 1);
    EXPECT_EQ(cg->mTileWidths[0], 64);
    EXPECT_EQ(cg->mTileHeights[0], 48);
    EXPECT_EQ(TileTexels(cg, 0)[0], 0u);
    EXPECT_EQ(cg->mTiles[1], nullptr);
}

// 16-bit textures keep four bits a channel; without dither each rounds to
// the nearest level.
TEST_F(GpuTiles, SixteenBitTexturesRoundEachChannel) {
    ReleaseDirect3D();
    g_textureFormat = kTextureFormatA4R4G4B4;
    g_ditherTextures = 0;
    ASSERT_EQ(InitDirect3D(), 0);
    ObjectNode* n = Solid("W0/a", 1, 0, 0, 4, 4, Bgra(0x12, 0x34, 0x56, 0x80));
    ASSERT_EQ(UploadCgTextures(Cg(n), 0, 512, 256), 0);
    EXPECT_EQ(TileTexels(Cg(n), 0)[0], Bgra(0x11, 0x33, 0x55, 0x88));
    g_ditherTextures = 1;
}

}  // namespace
