// Command 1 with image names: the file is found, read by the file-read
// thread, decoded by the decode thread and shown in the layer.
#include <cstring>

#include "core/object_tree.h"
#include "core/types/command_args.h"
#include "core/types/object_node.h"
#include "game_folder_fixture.h"
#include "layer_loading_fixture.h"
#include "layer/cg_record.h"
#include "layer/layer_commands.h"
#include "layer/layer_hooks.h"
#include "resource/decode_thread.h"
#include "resource/image_decoders.h"
#include "resource/preload_cache.h"
#include "support/gif_maker.h"
#include "support/hand_args.h"
#include "support/image_makers.h"
#include "support/watchdog.h"

namespace {

using CommandArgs = support::HandArgs<RunCgCreate>;

// Argument slots of the command that these tests fill: the layer's name, its priority and the
// image to load.
constexpr uint8_t kParamName = 0, kParamPriority = 6, kParamImage = 46;

// Runs the whole load path against files written into a test game folder. The tests look at the
// layer directly after Run returns, without waiting, so the command must come back with the decode
// already finished.
class DecodeIntoLayers : public GameFolderTest {
protected:
    // The work passes through two other threads, where a lost signal would hang the test instead
    // of failing it; the watchdog bounds that wait.
    support::Watchdog mWatchdog{120, "layer decode test"};

    void SetUp() override {
        GameFolderTest::SetUp();
        // A fatal failure inside a helper leaves just that helper, so this wrapper is needed to
        // stop SetUp as well.
        ASSERT_NO_FATAL_FAILURE(StartLayerLoading());
    }
    void TearDown() override {
        // Teardown reverses SetUp: loading stops before the base fixture takes down the folder
        // that the loader reads from.
        StopLayerLoading();
        GameFolderTest::TearDown();
    }
    // Returns null when no node has this path. The payload is cast without a check, so the path
    // must name a layer.
    static CGRecord* Layer(const char* path) {
        ObjectNode* node = FindNodeByPath(g_layerRoot, path, 0);
        return node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
    }
    // Returns a copy, so the result stays valid when a later load replaces the record's buffer.
    // The record must already hold pixels.
    static support::Bytes PixelsOf(const CGRecord* cg) {
        const size_t n = static_cast<size_t>(cg->mWidth) * static_cast<size_t>(cg->mHeight) * 4;
        return support::Bytes(cg->mPixels, cg->mPixels + n);
    }
};

}  // namespace

TEST_F(DecodeIntoLayers, PngJpegAndBmpShowInThreeLayers) {
    const support::Bytes rgba = support::PatternPixels(12, 9, -1);
    Write("bg/a.png", support::EncodePng(rgba, 12, 9, support::PngKind::Rgba));
    const support::Bytes jpeg = support::EncodeJpeg(support::PatternPixels(16, 8), 16, 8, false);
    Write("bg/b.jpg", jpeg);
    support::BmpSpec spec;
    spec.width = 5;
    spec.height = 3;
    spec.bitCount = 24;
    std::vector<uint32_t> values(15);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 0x10305u);
    // Written as C.Bmp but requested below as bg/c, so the lookup must ignore letter case as well
    // as add the extension.
    Write("bg/C.Bmp", support::MakeBmp(spec, values));

    // Names without extensions: the configured order finds .png, .jpg, .bmp.
    EXPECT_EQ(CommandArgs().Text(kParamName, "png").Int(kParamPriority, 1).Text(kParamImage, "bg/a").Run(), 0);
    EXPECT_EQ(CommandArgs().Text(kParamName, "jpg").Int(kParamPriority, 2).Text(kParamImage, "bg/b").Run(), 0);
    EXPECT_EQ(CommandArgs().Text(kParamName, "bmp").Int(kParamPriority, 3).Text(kParamImage, "bg/c").Run(), 0);
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(g_quitFlag.load(), 0);

    CGRecord* png = Layer("W0/png");
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(png->mWidth, 12);
    EXPECT_EQ(png->mHeight, 9);
    EXPECT_EQ(png->mAlpha, 1);
    EXPECT_EQ(png->mBusy, 0);
    // The PNG has alpha, so the colour of its fully transparent pixels is expected to be replaced
    // by the key colour; the JPEG and BMP below are compared without that step.
    EXPECT_EQ(PixelsOf(png), support::WithTransparentKey(rgba));

    CGRecord* jpg = Layer("W0/jpg");
    ASSERT_NE(jpg, nullptr);
    support::Bytes reference;
    int32_t rw = 0, rh = 0;
    ASSERT_TRUE(support::ReferenceDecodeJpeg(jpeg, reference, rw, rh));
    EXPECT_EQ(jpg->mWidth, rw);
    EXPECT_EQ(jpg->mAlpha, 0);
    EXPECT_EQ(PixelsOf(jpg), reference);

    CGRecord* bmp = Layer("W0/bmp");
    ASSERT_NE(bmp, nullptr);
    EXPECT_EQ(bmp->mWidth, 5);
    EXPECT_EQ(bmp->mBufHeight, 3);
    EXPECT_EQ(PixelsOf(bmp), support::ExpectedBmpPixels(spec, values));

    // Loading another image into a layer replaces its pixels.
    EXPECT_EQ(CommandArgs().Text(kParamName, "png").Text(kParamImage, "bg/c").Run(), 0);
    EXPECT_EQ(png->mWidth, 5);
    EXPECT_EQ(png->mAlpha, 0);
    EXPECT_EQ(PixelsOf(png), support::ExpectedBmpPixels(spec, values));
}

TEST_F(DecodeIntoLayers, MissingImageGivesTheEmptyImage) {
    // A missing file is no failure of the command: it returns 0, creates the layer with an image
    // one pixel wide and leaves the error code at 0.
    EXPECT_EQ(CommandArgs().Text(kParamName, "none").Int(kParamPriority, 1).Text(kParamImage, "bg/none").Run(), 0);
    CGRecord* cg = Layer("W0/none");
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(cg->mWidth, 1);
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST_F(DecodeIntoLayers, FailedDecodeShowsItsNoticeAndTheNextImageStillLoads) {
    Write("bg/w.webp", support::EncodeWebp(support::PatternPixels(4, 4), 4, 4, true));
    Write("bg/j.jpg", support::Bytes(100, 0x33));  // rejected by the library: no message
    const support::Bytes rgba = support::PatternPixels(3, 3);
    Write("bg/ok.png", support::EncodePng(rgba, 3, 3, support::PngKind::Rgb));
    // Makes WebP support look absent, so that a valid file still fails to decode.
    g_webpAvailable = 0;
    EXPECT_EQ(CommandArgs().Text(kParamName, "w").Int(kParamPriority, 1).Text(kParamImage, "bg/w.webp").Run(), 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], U8(u8"WebP の読込に対応していません。"));
    EXPECT_EQ(CommandArgs().Text(kParamName, "j").Int(kParamPriority, 2).Text(kParamImage, "bg/j.jpg").Run(), 0);
    // The count is still 1, because the rejected JPEG adds no box of its own.
    EXPECT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(g_quitFlag.load(), 0);
    // Succeeds only if the decode thread survived both failures and left nothing behind that
    // blocks the next image.
    EXPECT_EQ(CommandArgs().Text(kParamName, "ok").Int(kParamPriority, 3).Text(kParamImage, "bg/ok").Run(), 0);
    CGRecord* ok = Layer("W0/ok");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(PixelsOf(ok), rgba);
    // Loads WebP support again after the flag was cleared above.
    LoadWebpDll();
}

TEST_F(DecodeIntoLayers, GifAndPreloadedImagesShowInLayers) {
    support::GifSpec gif;
    gif.width = 9;
    gif.height = 7;
    gif.globalPalette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    support::GifFrameSpec frame;
    frame.width = 9;
    frame.height = 7;
    // 63 is 9 x 7. As 9 leaves a remainder of 1 when divided by 4, each row starts one index later
    // than the row above, so swapped rows would show.
    for (int i = 0; i < 63; ++i) frame.indexes.push_back(static_cast<uint8_t>(i % 4));
    frame.transparentIndex = 2;
    gif.frames = {frame};
    const support::Bytes gifFile = support::EncodeGif(gif);
    Write("bg/g.gif", gifFile);
    support::Bytes expected;
    int32_t w = 0, h = 0, frames = 0;
    ASSERT_TRUE(support::ReferenceDecodeGif(gifFile, expected, w, h, frames));
    EXPECT_EQ(CommandArgs().Text(kParamName, "gif").Int(kParamPriority, 1).Text(kParamImage, "bg/g").Run(), 0);
    CGRecord* shown = Layer("W0/gif");
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->mAlpha, 1);
    ASSERT_NE(shown->mGifFrames, nullptr);
    EXPECT_EQ(PixelsOf(shown), support::WithTransparentKey(expected));

    // A preloaded image comes from the cache, although its file is gone.
    ResetPreloadCacheForTests();
    // Lets the loader ask the preload cache for an image. The cache is emptied first, so the count
    // checked below includes just this test's entry.
    g_preloadLookupHook = FindInPreloadCache;
    support::BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    const std::vector<uint32_t> values = {0xFF010203u, 0xFF040506u, 0xFF070809u, 0xFF0A0B0Cu, 0xFF0D0E0Fu, 0xFF101112u};
    Write("bg/p.bmp", support::MakeBmp(spec, values));
    ASSERT_EQ(PreloadImage(0, "bg/p", 0), 0);
    std::filesystem::remove(mHost / "bg/p.bmp");
    // The folder listing is cached too; without this call, the loader could still believe that the
    // deleted file exists.
    plat::InvalidateListingCache();
    EXPECT_EQ(CommandArgs().Text(kParamName, "pre").Int(kParamPriority, 2).Text(kParamImage, "bg/p").Run(), 0);
    CGRecord* preloaded = Layer("W0/pre");
    ASSERT_NE(preloaded, nullptr);
    EXPECT_EQ(PixelsOf(preloaded), support::ExpectedBmpPixels(spec, values));
    // Showing a preloaded image must not use it up.
    EXPECT_EQ(PreloadEntryCount(0), 1) << "the entry stays for the next layer";
    EXPECT_EQ(LastErrorCode(), 0);
    ResetPreloadCacheForTests();
}
