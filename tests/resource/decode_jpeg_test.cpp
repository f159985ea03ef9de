/*
 * Tests DecodeJpeg in three groups: results equal to a reference decode, rejected data, and the
 * size limit. JPEG is lossy, so the output is compared with a second decode of the same file and
 * not with the source pixels. The return values separate the outcomes: 0 for success, -2 for data
 * refused silently, and -3 for an image that is too large, which also sets an error code and the
 * quit flag. These reports are global and are reset before they are checked.
 */
#include <gtest/gtest.h>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/utilities.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"

using support::Bytes;
using support::ResetReports;

TEST(DecodeJpeg, MatchesTheLibrarysOwnDecoding) {
    DetectCpuFeatures();
    const uint8_t savedAllow = g_allowSse;
    // The widths matter to code that handles pixels in groups: 16 divides evenly by four, 13
    // leaves one pixel over, and a single pixel never fills a group.
    struct Case {
        const char* name;
        int32_t width, height;
        bool grey, progressive;
        int quality;
    } cases[] = {
        {"colour, width a multiple of 4", 16, 8, false, false, 90},
        {"colour, odd size", 13, 7, false, false, 75},
        {"grey", 9, 5, true, false, 90},
        {"progressive colour", 24, 17, false, true, 85},
        {"progressive grey", 8, 8, true, true, 60},
        {"one pixel", 1, 1, false, false, 100},
        {"colour, wide", 64, 3, false, false, 95},
    };
    // With the processor's shuffle path allowed and not: the same pixels.
    for (const uint8_t allow : {uint8_t{0}, uint8_t{1}})
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(allow ? "fast path allowed" : "plain path");
        g_allowSse = allow;
        ResetReports();
        const Bytes file =
            support::EncodeJpeg(support::PatternPixels(c.width, c.height), c.width, c.height, c.grey, c.quality,
                                c.progressive);
        Bytes reference;
        int32_t rw = 0, rh = 0;
        ASSERT_TRUE(support::ReferenceDecodeJpeg(file, reference, rw, rh));
        support::TestRecord rec;
        ASSERT_EQ(DecodeJpeg(file, rec.cg, "bg\\a.jpg"), 0);
        EXPECT_EQ(rec.cg.mWidth, rw);
        EXPECT_EQ(rec.cg.mHeight, rh);
        EXPECT_EQ(rec.cg.mAlpha, 0);
        const Bytes got = rec.Pixels();
        EXPECT_EQ(got, reference);
        // A grey file has a single channel, so blue, green and red must be copies of it in the
        // 32-bit output.
        if (c.grey) {
            for (size_t i = 0; i < got.size(); i += 4) {
                ASSERT_TRUE(got[i] == got[i + 1] && got[i + 1] == got[i + 2]) << "pixel " << i / 4;
            }
        }
        EXPECT_EQ(LastErrorCode(), 0);
    }
    g_allowSse = savedAllow;
}

TEST(DecodeJpeg, RejectedDataGivesMinusTwoWithoutAMessage) {
    const Bytes good = support::EncodeJpeg(support::PatternPixels(32, 32), 32, 32, false, 90);
    // Half of a progressive file can contain complete early scans, from which a lenient decoder
    // would return a coarse picture; DecodeJpeg must refuse it.
    const Bytes progressive = support::EncodeJpeg(support::PatternPixels(32, 32), 32, 32, false, 90, true);
    Bytes noEnd = good;
    // The marker takes two bytes, so the image data itself is complete here and the file is still
    // rejected.
    noEnd.resize(noEnd.size() - 2);  // the end-of-image marker is missing
    struct Bad {
        const char* name;
        Bytes file;
    } cases[] = {
        {"zero length", {}},
        {"start marker only", {0xFF, 0xD8}},
        {"cut in the header", Bytes(good.begin(), good.begin() + 100)},
        {"cut in the image data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() * 2 / 3))},
        {"progressive cut between scans", Bytes(progressive.begin(), progressive.begin() +
                                                                       static_cast<long>(progressive.size() / 2))},
        {"no end marker", noEnd},
        {"not a jpeg", Bytes(300, 0x5A)},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodeJpeg(c.file, rec.cg, "bg\\bad.jpg"), -2);
        EXPECT_EQ(LastErrorCode(), 0);
        // No box, no error code and no quit flag: a bad JPEG is not fatal, unlike a bad BMP, so
        // the return value is the sole sign of failure.
        EXPECT_TRUE(plat::RecordedBoxes().empty());
        EXPECT_EQ(g_quitFlag.load(), 0);
    }
}

TEST(DecodeJpeg, TooLargeIsRefusedBeforeDecoding) {
    for (const auto& [w, h] : {std::pair{8193, 1}, std::pair{1, 8193}}) {
        ResetReports();
        const Bytes file = support::EncodeJpeg(support::PatternPixels(w, h), w, h, true, 50);
        support::TestRecord rec;
        EXPECT_EQ(DecodeJpeg(file, rec.cg, "bg\\wide.jpg"), -3);
        EXPECT_EQ(LastErrorCode(), 100091);
        EXPECT_EQ(g_quitFlag.load(), 1);
        // The null image shows that the size from the header was checked before a buffer was
        // attached.
        EXPECT_EQ(rec.cg.mImage, nullptr);
    }
    // The refusals above leave the quit flag and an error code set, so they are cleared before the
    // accepted size is tried.
    ResetReports();
    const Bytes edge = support::EncodeJpeg(support::PatternPixels(8192, 1), 8192, 1, true, 50);
    support::TestRecord rec;
    EXPECT_EQ(DecodeJpeg(edge, rec.cg, "bg\\edge.jpg"), 0);
    EXPECT_EQ(rec.cg.mWidth, 8192);
}
