// ApplyFilter on layer records: where the result goes, what the layers keep,
// toned layers, the settings copy and the animation-player hand-over.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "layer/filters.h"
#include "layer/layer_buffer.h"
#include "layer/tone.h"
#include "layer/transforms.h"
#include "layer_fixture.h"

namespace {

class FilterDispatch : public LayerTest {
protected:
    // An image layer of w x h pixels, pixel (x, y) = (x, y, 7, 200).
    ObjectNode* Picture(const char* path, int32_t w, int32_t h) {
        ObjectNode* node = Image(path, 1, 0, 0, w, h);
        CGRecord* cg = Cg(node);
        // Both pointers share one buffer here. They part once a tone copy is made: mImage stays
        // the layer's own picture and mPixels is what gets shown.
        cg->mImage = cg->mPixels = NewClearedImage(w, h);
        cg->mBufWidth = w;
        cg->mBufHeight = h;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                uint8_t* p = cg->mImage + (static_cast<size_t>(y) * w + x) * 4;
                // Coordinates wrap at 256, so column 639 is stored as 127. Expectations on wide
                // pictures need the same cast.
                p[0] = static_cast<uint8_t>(x);
                p[1] = static_cast<uint8_t>(y);
                p[2] = 7;
                p[3] = 200;
            }
        return node;
    }
    // Reads the shown pixels with mWidth as the row length, so a wrong width after a filter also
    // shows up as misplaced pixels.
    static const uint8_t* Px(const CGRecord* cg, int32_t x, int32_t y) {
        return cg->mPixels + (static_cast<size_t>(y) * cg->mWidth + x) * 4;
    }
};

}  // namespace

TEST_F(FilterDispatch, InPlaceTheLayerKeepsOnlyTheRectangle) {
    ObjectNode* a = Picture("W0/a", 640, 480);
    // Both corners belong to the rectangle, so the result is 109 - 10 + 1 = 100 by 69 - 20 + 1 =
    // 50.
    ASSERT_EQ(ApplyFilter(kFilterNegative, a, nullptr, 10, 20, 109, 69, 0, 0, 0, 0), 0);
    const CGRecord* cg = Cg(a);
    EXPECT_EQ(cg->mWidth, 100);
    EXPECT_EQ(cg->mHeight, 50);
    EXPECT_EQ(cg->mBufWidth, 100);
    EXPECT_EQ(cg->mBufHeight, 50);
    EXPECT_EQ(cg->mPixels, cg->mImage);
    // Result pixel (0, 0) comes from source (10, 20) and (99, 49) from (109, 69); the negative
    // leaves alpha at 200.
    EXPECT_EQ(Px(cg, 0, 0)[0], 255 - 10);
    EXPECT_EQ(Px(cg, 99, 49)[1], 255 - 69);
    EXPECT_EQ(Px(cg, 99, 49)[3], 200);
    // The spare row of the new buffer is cleared, not stale heap.
    const uint8_t* spare = cg->mImage + 100 * 50 * 4;
    // 404 bytes: one row of 100 pixels and one pixel more, all past the 50 rows of the picture.
    for (size_t i = 0; i < 100 * 4 + 4; ++i) ASSERT_EQ(spare[i], 0) << i;
}

TEST_F(FilterDispatch, ToATargetTheSourceStaysAsItWas) {
    ObjectNode* a = Picture("W0/a", 640, 480);
    ObjectNode* t = Picture("W0/t", 3, 3);
    Cg(a)->mAlpha = 1;
    uint8_t* before = Cg(a)->mImage;
    ASSERT_EQ(ApplyFilter(kFilterMirror, a, t, 10, 20, 109, 69, 0, 0, 1, 0), 0);
    // The same pointer as before shows that the source's buffer was not replaced either.
    EXPECT_EQ(Cg(a)->mImage, before);
    EXPECT_EQ(Cg(a)->mWidth, 640);
    EXPECT_EQ(Px(Cg(a), 5, 6)[0], 5);
    const CGRecord* out = Cg(t);
    EXPECT_EQ(out->mWidth, 100);
    EXPECT_EQ(out->mHeight, 50);
    // The mirror axis is that of the whole picture, not of the rectangle: result column 0 shows
    // source column 639 - 10 = 629, stored as 117.
    EXPECT_EQ(Px(out, 0, 0)[0], static_cast<uint8_t>(639 - 10));
    EXPECT_EQ(out->mAlpha, 1);  // the source's
}

TEST_F(FilterDispatch, WholeImageCodesKeepTheSize) {
    // expectAlpha is the result's mAlpha. It becomes 1 where the filter can leave pixels below
    // full alpha, as a fill of alpha 0x33 does, and stays 0 after the threshold and the opaque
    // colour fill of mode 1.
    struct Case {
        int32_t code;
        int64_t a;
        uint8_t mode;
        uint8_t toTarget;
        uint8_t expectAlpha;
    } cases[] = {
        {kFilterThreshold, 0, 0, 0, 0},  {kFilterThreshold, 0, 0, 1, 0},  {kFilterFill, 0x33, 2, 0, 1},
        {kFilterFill, 0x33, 2, 1, 1},    {26, 0xFF112233, 3, 1, 1},       {kFilterAlphaRamp, 2, 1, 0, 1},
        {kFilterFill, 0x112233, 1, 1, 0},
    };
    for (const Case& c : cases) {
        // The fixture is rebuilt by hand so that each case starts from fresh layers; node pointers
        // must not be carried from one round to the next.
        TearDown();
        SetUp();
        ObjectNode* a = Picture("W0/a", 8, 6);
        ObjectNode* t = Picture("W0/t", 2, 2);
        // The rectangle covers only columns 1 to 3 and rows 1 to 2, yet the result keeps all 8 x 6
        // pixels, even in a target that was 2 x 2.
        ASSERT_EQ(ApplyFilter(c.code, a, t, 1, 1, 3, 2, c.a, 3, c.toTarget, c.mode), 0);
        const CGRecord* out = Cg(c.toTarget ? t : a);
        EXPECT_EQ(out->mWidth, 8) << c.code;
        EXPECT_EQ(out->mHeight, 6) << c.code;
        EXPECT_EQ(out->mAlpha, c.expectAlpha) << c.code << " mode " << int(c.mode);
        EXPECT_EQ(Px(out, 0, 0)[0], 0) << c.code;  // outside the rectangle: the source pixel
        EXPECT_EQ(Px(out, 7, 5)[1], 5) << c.code;
        if (c.toTarget) {
            EXPECT_EQ(Cg(a)->mAlpha, 0) << c.code;
            EXPECT_EQ(Px(Cg(a), 2, 2)[0], 2) << c.code;
        }
    }
}

// A toned layer: the result is written in its own image, so the next tone
// copy is made from the result and nothing written is lost.
TEST_F(FilterDispatch, TonedLayerKeepsWhatWasWritten) {
    for (int32_t code : {kFilterNegative, kFilterThreshold}) {
        TearDown();
        SetUp();
        ObjectNode* a = Picture("W0/a", 8, 6);
        CGRecord* cg = Cg(a);
        cg->mTone = 0xFF8080;
        ASSERT_EQ(UpdateToneCache(cg), 0);
        ASSERT_NE(cg->mToneCache, nullptr);
        // The 256 matters to the threshold only: no pixel reaches that level, so every colour
        // turns black. The negative ignores it.
        ASSERT_EQ(ApplyFilter(code, a, nullptr, 0, 0, 7, 5, 256, 0, 0, 0), 0);
        EXPECT_EQ(cg->mPixels, cg->mImage) << code;
        // The tone copy was made from the old pixels, so it has to go once the image is rewritten;
        // a kept copy would show the picture from before the filter.
        EXPECT_EQ(cg->mToneCache, nullptr) << code;
        const uint8_t written = cg->mImage[4 * 3];  // pixel (3, 0), blue
        ASSERT_EQ(UpdateToneCache(cg), 0);
        EXPECT_EQ(cg->mPixels[4 * 3], written) << code;  // blue is untouched by this tone
        EXPECT_NE(cg->mPixels[4 * 3 + 2], cg->mImage[4 * 3 + 2]) << code;
    }
}

// The layer has a size but no pixel buffer. That counts as success with nothing to do, not as an
// error.
TEST_F(FilterDispatch, NothingHappensWithoutAnImage) {
    ObjectNode* a = Image("W0/a", 1, 0, 0, 8, 6);
    EXPECT_EQ(ApplyFilter(kFilterNegative, a, nullptr, 0, 0, 7, 5, 0, 0, 0, 0), 0);
    EXPECT_EQ(Cg(a)->mImage, nullptr);
    EXPECT_EQ(Cg(a)->mWidth, 8);
    // A rectangle outside the image (callers clamp it) changes nothing either.
    ObjectNode* b = Picture("W0/b", 4, 4);
    // Column 4 is one past the last of a picture 4 wide, as the right edge is inclusive.
    EXPECT_EQ(ApplyFilter(kFilterNegative, b, nullptr, 0, 0, 4, 3, 0, 0, 0, 0), 0);
    EXPECT_EQ(Cg(b)->mWidth, 4);
    EXPECT_EQ(Px(Cg(b), 3, 3)[0], 3);
}

namespace {
// The hooks in the next test are lambdas without captures, so they report what they saw through
// these globals.
int g_gifFreed = 0;
int g_playersReleased = 0;
CGRecord* g_releasedFrom = nullptr;
CGRecord* g_movedFrom = nullptr;
CGRecord* g_movedTo = nullptr;
}  // namespace

TEST_F(FilterDispatch, CopyWithPropertiesAndThePlayerHandOver) {
    g_freeGifFrames = [](GifFrameTable*) { ++g_gifFreed; };
    g_releaseEmotePlayer = [](CGRecord* cg) {
        ++g_playersReleased;
        g_releasedFrom = cg;
    };
    g_moveEmoteHost = [](CGRecord* from, CGRecord* to) {
        g_movedFrom = from;
        g_movedTo = to;
    };
    g_gifFreed = g_playersReleased = 0;
    ObjectNode* a = Picture("W0/a", 8, 6);
    ObjectNode* t = Picture("W0/t", 2, 2);
    CGRecord* s = Cg(a);
    CGRecord* d = Cg(t);
    s->mOpacity = 99;
    s->mX = 12;
    s->mBlend = 3;
    s->mScaleX = 5000;
    s->mRotZ = 1.5f;
    s->mSpareTone = 0x123456;
    s->mTone = 0x101010;  // not copied: only its spare twin is
    std::strcpy(s->mRulePath, "rule");
    // The hook only counts and frees nothing, so the test keeps the pointer and frees the memory
    // itself at the end.
    auto* gif = reinterpret_cast<GifFrameTable*>(std::malloc(8));
    d->mGifFrames = gif;
    // These addresses serve only as identities to compare. Nothing may read through them, which is
    // why the test clears the fields again before it ends.
    auto* ownPlayer = reinterpret_cast<EmotePlayer*>(uintptr_t{0x1000});
    auto* oldPlayer = reinterpret_cast<EmotePlayer*>(uintptr_t{0x2000});
    s->mTexState = 2;
    s->mEmote = ownPlayer;
    d->mTexState = 2;
    d->mEmote = oldPlayer;

    ASSERT_EQ(ApplyFilter(kFilterCopyWithProperties, a, t, 2, 1, 5, 4, 0, 0, 1, 0), 0);
    EXPECT_EQ(d->mWidth, 4);
    EXPECT_EQ(Px(d, 0, 0)[0], 2);
    EXPECT_EQ(d->mOpacity, 99);
    EXPECT_EQ(d->mX, 12);
    EXPECT_EQ(d->mBlend, 3);
    EXPECT_EQ(d->mScaleX, 5000);
    EXPECT_EQ(d->mRotZ, 1.5f);
    EXPECT_EQ(d->mSpareTone, 0x123456);
    EXPECT_NE(d->mTone, 0x101010);
    EXPECT_STREQ(d->mRulePath, "rule");
    EXPECT_EQ(d->mGifFrames, nullptr);
    EXPECT_EQ(g_gifFreed, 1);
    // The target's own player went first; then it took the source's.
    EXPECT_EQ(g_playersReleased, 1);
    EXPECT_EQ(g_releasedFrom, d);
    EXPECT_EQ(d->mEmote, ownPlayer);
    EXPECT_EQ(d->mTexState, 2);
    EXPECT_EQ(s->mEmote, nullptr);
    // State 2 moves to the target together with the player, and the source falls back to 1.
    EXPECT_EQ(s->mTexState, 1);
    EXPECT_EQ(g_movedFrom, s);  // the player table follows
    EXPECT_EQ(g_movedTo, d);
    d->mEmote = nullptr;
    d->mTexState = 0;
    std::free(gif);

    // The plain copy moves pixels only.
    Cg(a)->mOpacity = 10;
    ASSERT_EQ(ApplyFilter(kFilterRectCopy, a, t, 0, 0, 0, 0, 0, 0, 1, 0), 0);
    // Corners (0, 0) and (0, 0) still enclose one pixel. The opacity stays 99 although the source
    // now holds 10.
    EXPECT_EQ(d->mWidth, 1);
    EXPECT_EQ(d->mOpacity, 99);

    // A layer copied onto itself keeps its player.
    s->mTexState = 2;
    s->mEmote = ownPlayer;
    // Source and target are the same record here, so releasing the target's player first would
    // destroy the very one to be kept.
    ASSERT_EQ(ApplyFilter(kFilterRectCopy, a, a, 0, 0, 1, 1, 0, 0, 1, 0), 0);
    EXPECT_EQ(s->mEmote, ownPlayer);
    EXPECT_EQ(g_playersReleased, 1);
    s->mEmote = nullptr;
    s->mTexState = 0;
    // The hooks are global; left set, they would still be called by later tests.
    g_freeGifFrames = nullptr;
    g_releaseEmotePlayer = nullptr;
    g_moveEmoteHost = nullptr;
}
