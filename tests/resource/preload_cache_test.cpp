/*
 * Preloads small bitmaps into the categories of the image cache and checks which slot each one
 * lands in, what a layer receives from it and what happens when an entry moves or is dropped. Most
 * tests call PreloadImage directly, so slot order depends on the calls alone; the last one goes
 * through the request ring and the preload thread. The fixture starts the file-read and decode
 * threads beforehand, while the preload thread is started by that last test itself. A lookup fills
 * a ResourceFile with category and slot, and CopyPreloadedImage then uses it together with the
 * path.
 */
#include <chrono>
#include <thread>

#include "core/locks.h"
#include "core/thread_start.h"
#include "game_folder_fixture.h"
#include "resource/decode_thread.h"
#include "resource/preload_cache.h"
#include "support/image_makers.h"
#include "support/watchdog.h"

using Pixels = std::vector<uint8_t>;

namespace {

class PreloadCache : public GameFolderTest {
protected:
    void SetUp() override {
        GameFolderTest::SetUp();
        ResetPreloadCacheForTests();
        // With this hook ordinary resource lookups consult the cache too; the refusal across
        // categories in FailedPreloadsAreNotCached depends on it.
        g_preloadLookupHook = FindInPreloadCache;
        ASSERT_EQ(StartFileReadThread(), 0);
        ASSERT_EQ(StartDecodeThread(), 0);
    }
    void TearDown() override {
        // Stopped ahead of the reset, so that no decode is at work while the entries are cleared.
        StopDecodeThread();
        ResetPreloadCacheForTests();
        GameFolderTest::TearDown();
    }
    // A 2 x 2 opaque BMP whose first pixel carries the number.
    Pixels WriteImage(const std::string& name, uint32_t number) {
        support::BmpSpec spec;
        spec.width = 2;
        spec.height = 2;
        // The number sits in the low 24 bits below a full alpha byte: 77 gives 0xFF00004D. Images
        // with different numbers have different pixels, which lets a test tell which one it
        // received.
        const std::vector<uint32_t> values = {0xFF000000u | number, 0xFF102030u, 0xFF405060u, 0xFF708090u};
        Write(name, support::MakeBmp(spec, values));
        return support::ExpectedBmpPixels(spec, values);
    }
    // Requests use this forward-slash form, while stored paths and cache lookups use the backslash
    // form from Resolved.
    static std::string Name(int i) { return "cg/img" + std::to_string(i) + ".bmp"; }
    static std::string Resolved(int i) { return "cg\\img" + std::to_string(i) + ".bmp"; }
    static std::string PathAt(int32_t category, int32_t slot) {
        const PreloadEntry* e = PreloadEntryAt(category, slot);
        return e ? e->mPath : "";
    }
    // What a layer load of the name gets through the cache.
    static Pixels LoadThroughCache(const std::string& resolved, int32_t* source = nullptr) {
        // A failed copy gives an empty vector, which cannot equal the pixels of a 2 x 2 image.
        ResourceFile file;
        const int found = FindInPreloadCache(file, resolved);
        if (source) *source = found;
        support::TestRecord rec;
        if (CopyPreloadedImage(file, &rec.cg, resolved.c_str()) != 0) return {};
        return rec.Pixels();
    }
};

}  // namespace

TEST_F(PreloadCache, FullCategoryDropsItsOldestEntry) {
    // Both loops include the upper bound, so one image more than the category holds is preloaded
    // and image 0 has to go.
    for (int i = 0; i <= kPreloadCategoryEntries; ++i) WriteImage(Name(i), static_cast<uint32_t>(i));
    for (int i = 0; i <= kPreloadCategoryEntries; ++i) ASSERT_EQ(PreloadImage(2, Name(i).c_str(), 0), 0) << i;
    EXPECT_EQ(PreloadEntryCount(2), kPreloadCategoryEntries);
    EXPECT_EQ(PathAt(2, 0), Resolved(1));
    EXPECT_EQ(PathAt(2, kPreloadCategoryEntries - 1), Resolved(kPreloadCategoryEntries));
    ResourceFile file;
    EXPECT_EQ(FindInPreloadCache(file, Resolved(0)), 0) << "the first image is read from its file again";
    // Dropping image 0 moved the others down by one, so image 5 sits in slot 4. The returned 4
    // means a cache hit and is not the slot: other tests get it for slot 0 as well.
    EXPECT_EQ(FindInPreloadCache(file, "CG\\IMG5.BMP"), 4) << "paths compare without case";
    EXPECT_EQ(file.mCacheCategory, 2);
    EXPECT_EQ(file.mCacheSlot, 4);
    EXPECT_EQ(file.mType, kFileBmp);
    // The other categories are untouched.
    for (int32_t c : {0, 1, 3}) EXPECT_EQ(PreloadEntryCount(c), 0);
}

TEST_F(PreloadCache, PreloadingAgainMakesTheEntryNewestWithoutADecode) {
    for (int i = 0; i < 3; ++i) {
        WriteImage(Name(i), static_cast<uint32_t>(i));
        ASSERT_EQ(PreloadImage(0, Name(i).c_str(), 0), 0);
    }
    // The entry has to keep this buffer when it moves to the end: slots 0, 1, 2 go from images 0,
    // 1, 2 to images 1, 2, 0.
    const uint8_t* pixels = PreloadEntryAt(0, 0)->mPixels;
    // The file changes: a decode would show it.
    WriteImage(Name(0), 77);
    ASSERT_EQ(PreloadImage(0, Name(0).c_str(), 0), 0);
    EXPECT_EQ(PreloadEntryCount(0), 3);
    EXPECT_EQ(PathAt(0, 0), Resolved(1));
    EXPECT_EQ(PathAt(0, 2), Resolved(0));
    EXPECT_EQ(PreloadEntryAt(0, 2)->mPixels, pixels);
}

TEST_F(PreloadCache, LayersGetTheirOwnCopy) {
    const Pixels expected = WriteImage(Name(0), 9);
    ASSERT_EQ(PreloadImage(1, Name(0).c_str(), 0), 0);
    ResourceFile file;
    ASSERT_EQ(FindInPreloadCache(file, Resolved(0)), 4);
    support::TestRecord rec;
    ASSERT_EQ(CopyPreloadedImage(file, &rec.cg, Resolved(0).c_str()), 0);
    EXPECT_EQ(rec.Pixels(), expected);
    EXPECT_EQ(rec.cg.mWidth, 2);
    EXPECT_EQ(rec.cg.mAlpha, 0);
    rec.cg.mPixels[0] ^= 0xFF;
    EXPECT_EQ(LoadThroughCache(Resolved(0)), expected) << "the entry keeps its pixels";
    EXPECT_EQ(PreloadEntryCount(1), 1);
}

TEST_F(PreloadCache, ACopyNeverTakesAnotherImage) {
    // A lookup names a slot; before the copy the preload thread moves the
    // entry (a repeated preload) and then drops it (a full category).
    std::vector<Pixels> expected;
    for (int i = 0; i <= kPreloadCategoryEntries + 1; ++i) expected.push_back(WriteImage(Name(i), static_cast<uint32_t>(i)));
    ASSERT_EQ(PreloadImage(0, Name(0).c_str(), 0), 0);
    ASSERT_EQ(PreloadImage(0, Name(1).c_str(), 0), 0);
    ResourceFile file;
    ASSERT_EQ(FindInPreloadCache(file, Resolved(0)), 4);
    ASSERT_EQ(file.mCacheSlot, 0);
    ASSERT_EQ(PreloadImage(0, Name(0).c_str(), 0), 0);  // now slot 1; slot 0 holds image 1
    support::TestRecord moved;
    ASSERT_EQ(CopyPreloadedImage(file, &moved.cg, Resolved(0).c_str()), 0);
    EXPECT_EQ(moved.Pixels(), expected[0]);

    ResourceFile stale;
    ASSERT_EQ(FindInPreloadCache(stale, Resolved(0)), 4);
    // Images 1 and 0 are already present, so as many further preloads as there are slots push out
    // both. One fewer would drop image 1 and leave image 0 in slot 0.
    for (int i = 2; i <= kPreloadCategoryEntries + 1; ++i) ASSERT_EQ(PreloadImage(0, Name(i).c_str(), 0), 0);
    ASSERT_NE(PathAt(0, 0), Resolved(0));
    ResourceFile gone;
    ASSERT_EQ(FindInPreloadCache(gone, Resolved(0)), 0);
    support::TestRecord evicted;
    ASSERT_EQ(CopyPreloadedImage(stale, &evicted.cg, Resolved(0).c_str()), 0) << "read from the file instead";
    EXPECT_EQ(evicted.Pixels(), expected[0]);
}

TEST_F(PreloadCache, FailedPreloadsAreNotCached) {
    EXPECT_EQ(PreloadImage(0, "cg/missing.bmp", 0), 0) << "a name not found is skipped silently";
    EXPECT_TRUE(BoxTexts().empty());

    // A name cached in another category is refused by the read.
    WriteImage(Name(0), 1);
    ASSERT_EQ(PreloadImage(0, Name(0).c_str(), 0), 0);
    // The lookup answers with the entry in category 0, and a cache hit cannot be read as file
    // bytes, so category 3 stays empty.
    EXPECT_EQ(PreloadImage(3, Name(0).c_str(), 0), -1);
    EXPECT_EQ(PreloadEntryCount(3), 0);
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], U8(u8"キャッシュ読み込みエラーです。"));

    // An image whose decode fails is not kept: a layer load reads the file.
    Write("cg/bad.bmp", "not an image at all");
    EXPECT_EQ(PreloadImage(0, "cg/bad.bmp", 0), -1);
    ResourceFile file;
    EXPECT_EQ(FindInPreloadCache(file, "cg\\bad.bmp"), 0);
    EXPECT_EQ(PreloadEntryCount(0), 1);
}

TEST_F(PreloadCache, RingTakesAtMost1024Requests) {
    // The preload thread is not running in this test, so nothing drains the ring. The names need
    // no files, because queuing does not look them up.
    for (int i = 0; i < kPreloadRingSlots; ++i) ASSERT_EQ(QueuePreloadRequest(Name(i), i % 4), 0) << i;
    EXPECT_EQ(QueuePreloadRequest(Name(9999), 0), 1) << "the 1025th is dropped";
    EXPECT_EQ(PreloadQueuedCount(), kPreloadRingSlots);
    ResetPreloadCacheForTests();
    struct Bad {
        const char* name;
        std::string path;
        int32_t category;
    } cases[] = {
        {"category 4", Name(0), 4},
        {"negative category", Name(0), -1},
        {"name longer than a slot", std::string(kPreloadPathBytes, 'a'), 0},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueuePreloadRequest(c.path, c.category), 1);
        EXPECT_EQ(PreloadQueuedCount(), 0);
    }
    // The longest accepted name is one byte shorter than kPreloadPathBytes, and 3 is the highest
    // valid category.
    EXPECT_EQ(QueuePreloadRequest(std::string(kPreloadPathBytes - 1, 'a'), 3), 0);
    EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(PreloadCache, ThreadServesTheRingAndEndsOnQuit) {
    support::Watchdog watchdog(60, "preload thread");
    InitLocks();
    std::vector<Pixels> expected;
    for (int i = 0; i < 3; ++i) {
        expected.push_back(WriteImage(Name(i), static_cast<uint32_t>(i)));
        ASSERT_EQ(QueuePreloadRequest(Name(i), 1), 0);
    }
    // Requests queued before the start are served as well. The wait below also looks at the entry
    // count, since an empty ring does not prove that the last image has been stored.
    ASSERT_EQ(StartPreloadThread(), 0);
    while (PreloadQueuedCount() > 0 || PreloadEntryCount(1) < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadThroughCache(Resolved(i)), expected[i]) << i;

    // A quit while requests wait (and one may be in its decode) ends the thread.
    for (int i = 0; i < 200; ++i) ASSERT_EQ(QueuePreloadRequest(Name(i % 3), 2), 0);
    g_quitFlag.store(1);
    // The join has to come before DeleteLocks, because a running thread could still use the locks.
    JoinPreloadThread();
    EXPECT_EQ(PreloadThreadState(), kThreadEnded);
    DeleteLocks();
}
