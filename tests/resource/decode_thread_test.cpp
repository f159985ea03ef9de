/*
 * Drives the decode thread from the caller's side: a request hands over file bytes and a target
 * record, waits, and returns the result code. The fixture starts the thread before each test and
 * stops it afterwards. Besides good images the tests cover requests that cannot be served: kinds
 * without a decoder, a thread that is not running, the quit flag, and a shutdown while one decode
 * is held and another waits. Some failures leave the thread running, while the PNG failures here
 * raise the quit flag and end it, so that test restarts it for each case.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/types/resource_file.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/decode_thread.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"
#include "support/watchdog.h"

using support::Bytes;

namespace {

using support::ResetReports;
using support::Watchdog;

class DecodeThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetReports();
        LoadWebpDll();
        ASSERT_EQ(StartDecodeThread(), 0);
    }
    // The thread is stopped before the hook is cleared, so the hook does not change under a decode
    // that is using it.
    void TearDown() override {
        StopDecodeThread();
        g_psbPlayerLoadHook = nullptr;
        ResetReports();
    }
    // Restarts after a fatal report, which ends the thread as the quit flag says.
    void Restart() {
        StopDecodeThread();
        ResetReports();
        ASSERT_EQ(StartDecodeThread(), 0);
    }
    // Hands over a fresh heap copy, so the caller's bytes stay valid and can be sent again.
    // Nothing here frees the copy.
    static int Decode(const Bytes& file, CGRecord& target, int32_t kind, const char* path = "bg\\x") {
        return RequestImageDecodeBytes(path, support::MallocCopy(file), file.size(), &target, kind);
    }
    // As a member it exists before SetUp and until after TearDown, so it also spans starting and
    // stopping the thread.
    Watchdog mWatchdog{60};
};

// A 32-bit BMP of seeded pixels whose first pixel is fully transparent.
struct Bmp32Image {
    support::BmpSpec layout;
    std::vector<uint32_t> values;
};

// Gives the same values for the same size and seed, so the file and the expected pixels can come
// from separate calls. The product is cut to 32 bits: with seed 7, value 0 is 7 and value 1 is
// 0x9E3779B1 + 7 = 0x9E3779B8. Clearing the top byte of value 0 makes its alpha 0 whatever the
// seed.
Bmp32Image SeededBmp32(int32_t w, int32_t h, uint32_t seed) {
    Bmp32Image image;
    image.layout.width = w;
    image.layout.height = h;
    image.layout.bitCount = 32;
    image.values.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < image.values.size(); ++i) image.values[i] = static_cast<uint32_t>(i * 2654435761u + seed);
    image.values[0] &= 0x00FFFFFFu;
    return image;
}

Bytes Bmp32(int32_t w, int32_t h, uint32_t seed) {
    const Bmp32Image image = SeededBmp32(w, h, seed);
    return support::MakeBmp(image.layout, image.values);
}

// Must get the same arguments as Bmp32. It adds the transparent key because a request through the
// decode thread applies it on top of the decoder's own output.
Bytes ExpectedBmp32(int32_t w, int32_t h, uint32_t seed) {
    const Bmp32Image image = SeededBmp32(w, h, seed);
    return support::WithTransparentKey(support::ExpectedBmpPixels(image.layout, image.values));
}

}  // namespace

TEST_F(DecodeThreadTest, DecodesEachKindAndAppliesTheTransparentKey) {
    const Bytes rgba = support::PatternPixels(6, 4, -1);  // pixel 0 has alpha 0
    struct Case {
        const char* name;
        int32_t kind;
        Bytes file;
        Bytes expected;
        uint8_t alpha;
    } cases[] = {
        {"bmp", kImageBmp, Bmp32(5, 3, 7), ExpectedBmp32(5, 3, 7), 1},
        {"png", kImagePng, support::EncodePng(rgba, 6, 4, support::PngKind::Rgba), support::WithTransparentKey(rgba),
         1},
        {"webp", kImageWebp, support::EncodeWebp(rgba, 6, 4, true), {}, 1},
        {"jpeg", kImageJpeg, support::EncodeJpeg(rgba, 6, 4, false), {}, 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WebP and JPEG are compared with a reference decoding of the same file, since encoding
        // may change pixels. The key is added for WebP alone, as JPEG has no alpha.
        if (c.kind == kImageWebp) {
            int32_t w, h;
            ASSERT_TRUE(support::ReferenceDecodeWebp(c.file, c.expected, w, h));
            c.expected = support::WithTransparentKey(c.expected);
        } else if (c.kind == kImageJpeg) {
            int32_t w, h;
            ASSERT_TRUE(support::ReferenceDecodeJpeg(c.file, c.expected, w, h));
        }
        support::TestRecord rec;
        EXPECT_EQ(Decode(c.file, rec.cg, c.kind), 0);
        EXPECT_EQ(rec.cg.mBusy, 0);
        EXPECT_EQ(rec.cg.mAlpha, c.alpha);
        EXPECT_EQ(rec.Pixels(), c.expected);
        if (c.kind != kImageJpeg) {
            ASSERT_GE(rec.Pixels().size(), 4u);
            // Pixel 0 has alpha 0 in each of these sources, so the key must have put 0x80 into its
            // first colour byte and left alpha at 0.
            EXPECT_EQ(rec.Pixels()[0], 0x80);
            EXPECT_EQ(rec.Pixels()[3], 0x00);
        }
    }
}

TEST_F(DecodeThreadTest, KindWithoutDecoderReturnsAtOnceUntouched) {
    support::TestRecord rec;
    // A WAV under an image name, and kinds out of range.
    for (int32_t kind : {0, 5, 6, 11, -1}) {
        // The result is 0 although nothing was decoded, so it does not prove that the record holds
        // an image. The width keeps its starting value of 1.
        EXPECT_EQ(Decode(Bytes(44, 'R'), rec.cg, kind), 0) << kind;
        EXPECT_EQ(rec.cg.mImage, nullptr);
        EXPECT_EQ(rec.cg.mWidth, 1);
        EXPECT_EQ(rec.cg.mBusy, 0);
    }
    EXPECT_EQ(LastErrorCode(), 0);
}

TEST_F(DecodeThreadTest, PsdIsRefusedAndPsbGivesThePlaceholder) {
    support::TestRecord psb;
    // The last byte is the low byte of the version in the Photoshop header, 2 for PSB and 1 for
    // PSD. With no player hook set, the PSB gives a 2 by 2 image of 16 zero bytes, which the key
    // then changes because their alpha is 0.
    EXPECT_EQ(Decode(Bytes{'8', 'B', 'P', 'S', 0, 2}, psb.cg, kImagePsb), 0);
    EXPECT_EQ(psb.cg.mWidth, 2);
    EXPECT_EQ(psb.cg.mHeight, 2);
    EXPECT_EQ(psb.Pixels(), support::WithTransparentKey(Bytes(16, 0)));
    EXPECT_EQ(LastErrorCode(), 0);

    support::TestRecord psd;
    EXPECT_EQ(Decode(Bytes{'8', 'B', 'P', 'S', 0, 1}, psd.cg, kImagePsd), -1);
    EXPECT_EQ(LastErrorCode(), 100220);
    EXPECT_EQ(psd.cg.mBusy, 1) << "a failed decode leaves the record busy";
}

static int FailingPlayerLoad(std::span<const uint8_t>, CGRecord&, const char*) { return -1; }

TEST_F(DecodeThreadTest, PsbPlayerLoadFailureShowsItsNotice) {
    // The hook's failure makes the request return -1, yet the record still ends up 2 wide with its
    // texture state at 2, and the notice names the path. The quit flag stays 0, so this failure is
    // not fatal.
    g_psbPlayerLoadHook = FailingPlayerLoad;
    support::TestRecord rec;
    EXPECT_EQ(Decode(Bytes(8, 'P'), rec.cg, kImagePsb, "motion\\a.psb"), -1);
    EXPECT_EQ(rec.cg.mTexState, 2);
    EXPECT_EQ(rec.cg.mWidth, 2);
    const auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "E-mote 読込に失敗しました. = motion\\a.psb");
    EXPECT_EQ(g_quitFlag.load(), 0);
}

TEST_F(DecodeThreadTest, TheRequestTakesTheRecordsBytes) {
    const Bytes file = Bmp32(4, 2, 9);
    ResourceFile record;
    // The request takes this block over and clears the record's pointer and size, so the record no
    // longer owns it afterwards.
    record.mData = support::MallocCopy(file);
    record.mSize = static_cast<uint32_t>(file.size());
    support::TestRecord rec;
    EXPECT_EQ(RequestImageDecode("bg\\a.bmp", &record, &rec.cg, kImageBmp), 0);
    EXPECT_EQ(record.mData, nullptr);
    EXPECT_EQ(record.mSize, 0u);
    EXPECT_EQ(rec.Pixels(), ExpectedBmp32(4, 2, 9));
    // A record without bytes decodes nothing it could read past.
    support::TestRecord empty;
    // The first request emptied this record, so the second finds a null pointer and size 0 and
    // fails with 100070.
    EXPECT_EQ(RequestImageDecode("bg\\b.bmp", &record, &empty.cg, kImageBmp), -1);
    EXPECT_EQ(LastErrorCode(), 100070);
}

TEST_F(DecodeThreadTest, RefusedWebpIsFollowedByANormalRequest) {
    support::TestRecord bad;
    EXPECT_EQ(Decode(Bytes(40, 'W'), bad.cg, kImageWebp), -1);
    ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
    EXPECT_EQ(plat::RecordedBoxes()[0].text, "File Check Error.");
    g_webpAvailable = 0;
    // This time the bytes are valid and the library is missing. Neither refusal ends the thread:
    // the BMP request below succeeds without a restart.
    EXPECT_EQ(Decode(support::EncodeWebp(support::PatternPixels(2, 2), 2, 2, true), bad.cg, kImageWebp), -1);
    LoadWebpDll();
    support::TestRecord good;
    EXPECT_EQ(Decode(Bmp32(3, 3, 1), good.cg, kImageBmp), 0);
    EXPECT_EQ(good.Pixels(), ExpectedBmp32(3, 3, 1));
}

TEST_F(DecodeThreadTest, CompanionCodesAreReportedAndEndTheThread) {
    const Bytes wide = support::EncodePng(support::PatternPixels(8193, 1), 8193, 1, support::PngKind::Rgb);
    const Bytes broken(40, 'P');
    const Bytes empty;
    const Bytes good = support::EncodePng(support::PatternPixels(40, 40, -1), 40, 40, support::PngKind::Rgba);
    const Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    // The result is what the caller gets and the code is the reported error number. A width of
    // 8193 gives 102 and 100091; data that cannot be read gives 101 and 100200.
    struct Case {
        const char* name;
        const Bytes* file;
        int result;
        int code;
    } cases[] = {
        {"8193 wide", &wide, 102, 100091},
        {"not a png", &broken, 101, 100200},
        {"zero length", &empty, 101, 100200},
        {"truncated image data", &truncated, 101, 100200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before this one ended the thread, so a new one has to be started.
        Restart();
        support::TestRecord rec;
        EXPECT_EQ(Decode(*c.file, rec.cg, kImagePng), c.result);
        EXPECT_EQ(LastErrorCode(), c.code);
        EXPECT_EQ(g_quitFlag.load(), 1);
        EXPECT_FALSE(DecodeThreadRunning());
        // A later request returns at once, touching nothing.
        g_quitFlag.store(0);
        // With the quit flag back at 0, the -1 below comes from the thread having ended and not
        // from the flag. Busy stays 0 because the request was not taken up.
        support::TestRecord later;
        EXPECT_EQ(Decode(Bmp32(2, 2, 3), later.cg, kImageBmp), -1);
        EXPECT_EQ(later.cg.mImage, nullptr);
        EXPECT_EQ(later.cg.mBusy, 0);
    }
}

TEST_F(DecodeThreadTest, TwoRequestersAtOnceBothComplete) {
    constexpr int kRounds = 25;
    auto requester = [](uint32_t seed) {
        int failures = 0;
        for (int i = 0; i < kRounds; ++i) {
            // Sizes vary from 3 to 7 by 2 to 4, for instance 5 by 3 at i = 7. The seeds run from
            // 100 to 124 and from 900 to 924 and never meet, so an image delivered to the wrong
            // requester shows as different pixels.
            const int32_t w = 3 + (i % 5), h = 2 + (i % 3);
            support::TestRecord rec;
            const Bytes file = Bmp32(w, h, seed + static_cast<uint32_t>(i));
            if (Decode(file, rec.cg, kImageBmp) != 0 || rec.Pixels() != ExpectedBmp32(w, h, seed + i)) ++failures;
        }
        return failures;
    };
    auto frame = std::async(std::launch::async, requester, 100u);
    auto preload = std::async(std::launch::async, requester, 900u);
    EXPECT_EQ(frame.get(), 0);
    EXPECT_EQ(preload.get(), 0);
}

TEST_F(DecodeThreadTest, QuitFlagFailsTheWaitingRequest) {
    SetQuitFlag();
    support::TestRecord rec;
    EXPECT_EQ(Decode(Bmp32(2, 2, 1), rec.cg, kImageBmp), -1);
    EXPECT_EQ(rec.cg.mImage, nullptr);
    EXPECT_FALSE(DecodeThreadRunning());
    EXPECT_EQ(g_decodeThreadIdle.load(), 1);
}

TEST(DecodeThreadStopped, RequestWithoutAThreadReturnsAtOnce) {
    Watchdog watchdog(30);
    ResetReports();
    // Without the fixture no thread is started here; this catches one left running by an earlier
    // test.
    ASSERT_FALSE(DecodeThreadRunning());
    support::TestRecord rec;
    const Bytes file = Bmp32(2, 2, 1);
    EXPECT_EQ(RequestImageDecodeBytes("a.bmp", support::MallocCopy(file), file.size(), &rec.cg, kImageBmp), -1);
    EXPECT_EQ(rec.cg.mImage, nullptr);
    EXPECT_EQ(rec.cg.mBusy, 0);
}

namespace {

// A PSB player load that holds the decode thread until released.
std::mutex g_holdMutex;
// Serves both directions: the hook announces that it was entered, the test that it may go on. Once
// the hook can run, both flags are used under g_holdMutex.
std::condition_variable g_holdCond;
bool g_holdEntered = false;
bool g_holdReleased = false;

// Runs on the decode thread. The wait checks g_holdReleased itself, so a release given before the
// wait begins is not missed and a spurious wake-up does not end it.
int HoldingPlayerLoad(std::span<const uint8_t>, CGRecord&, const char*) {
    std::unique_lock<std::mutex> lock(g_holdMutex);
    g_holdEntered = true;
    g_holdCond.notify_all();
    g_holdCond.wait(lock, [] { return g_holdReleased; });
    return 0;
}

}  // namespace

TEST_F(DecodeThreadTest, ShutdownDuringADecodeEndsWithoutAHang) {
    // The flags are globals, so they are cleared before the hook is installed, while no decode can
    // be using them.
    g_holdEntered = g_holdReleased = false;
    g_psbPlayerLoadHook = HoldingPlayerLoad;
    support::TestRecord rec;
    // Needs its own thread, because Decode does not return until the hook is released. The future
    // is declared after rec and waits when destroyed, so rec outlives the decode.
    auto inFlight = std::async(std::launch::async, [&] { return Decode(Bytes(8, 'P'), rec.cg, kImagePsb); });
    {
        // Goes on once the decode is inside the hook, so the shutdown below meets a decode that is
        // really in progress.
        std::unique_lock<std::mutex> lock(g_holdMutex);
        g_holdCond.wait(lock, [] { return g_holdEntered; });
    }
    // A second requester queues behind the one in flight.
    support::TestRecord queued;
    auto waiting = std::async(std::launch::async, [&] { return Decode(Bmp32(2, 2, 5), queued.cg, kImageBmp); });
    // Shutdown: the quit flag, then the stop, while the decode still runs.
    SetQuitFlag();
    // The stop may wait for the held decode, and the release comes later on this thread, so
    // calling it directly could block for ever.
    auto stopping = std::async(std::launch::async, [] { StopDecodeThread(); });
    // Gives the queued request and the stop time to get going. The expected results do not depend
    // on how far they come.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> guard(g_holdMutex);
        g_holdReleased = true;
    }
    g_holdCond.notify_all();
    // A decode already under way is completed and returns 0 in spite of the quit flag, while the
    // queued one below fails and gets no image.
    EXPECT_EQ(inFlight.get(), 0);
    EXPECT_EQ(rec.cg.mTexState, 2);
    stopping.get();
    EXPECT_EQ(waiting.get(), -1);
    EXPECT_EQ(queued.cg.mImage, nullptr);
    EXPECT_FALSE(DecodeThreadRunning());
}
