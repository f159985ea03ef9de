/*
 * Calls DecodeWebp directly, without the decode thread, so no transparent key is applied and the
 * pixels must equal a reference decoding of the same file. Refusals are told apart by how they are
 * reported: a message box, error number 100091, or just the result -1. The tests depend on the
 * global g_webpAvailable, which the fixture restores by loading the library before and after each
 * test.
 */
#include <gtest/gtest.h>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"

using support::Bytes;

namespace {

using support::ResetReports;

class DecodeWebpTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetReports();
        LoadWebpDll();
        // Stops the test at once when the library is missing, since each failure after that would
        // look like a decoder problem.
        ASSERT_EQ(g_webpAvailable, 1);
    }
    void TearDown() override { LoadWebpDll(); }
};

}  // namespace

TEST_F(DecodeWebpTest, MatchesTheLibrarysOwnDecoding) {
    struct Case {
        const char* name;
        int32_t width, height;
        bool lossless;
        int alpha;  // pattern alpha; -1 varies
    } cases[] = {
        {"lossy opaque", 16, 16, false, 255},
        {"lossy with alpha", 15, 9, false, -1},
        {"lossless opaque", 7, 5, true, 255},
        {"lossless with alpha", 11, 6, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes px = support::PatternPixels(c.width, c.height, c.alpha);
        const Bytes file = support::EncodeWebp(px, c.width, c.height, c.lossless);
        Bytes reference;
        int32_t rw = 0, rh = 0;
        // The reference gives exact bytes for lossy files as well, where the source pixels are not
        // kept.
        ASSERT_TRUE(support::ReferenceDecodeWebp(file, reference, rw, rh));
        support::TestRecord rec;
        ASSERT_EQ(DecodeWebp(file, rec.cg, "bg\\a.webp"), 0);
        EXPECT_EQ(rec.cg.mWidth, c.width);
        EXPECT_EQ(rec.cg.mHeight, c.height);
        EXPECT_EQ(rec.cg.mAlpha, 1) << "WebP always counts as carrying alpha";
        const Bytes got = rec.Pixels();
        EXPECT_EQ(got, reference);
        if (c.lossless) {
            // Lossless keeps every visible pixel as it was.
            for (size_t i = 0; i < px.size(); i += 4) {
                // An encoder may change the colour under alpha 0, which nobody sees, so these
                // pixels are checked against the reference alone.
                if (px[i + 3] == 0) continue;
                ASSERT_EQ(0, std::memcmp(&got[i], &px[i], 4)) << "pixel " << i / 4;
            }
        }
        EXPECT_TRUE(plat::RecordedBoxes().empty());
    }
}

TEST_F(DecodeWebpTest, RefusalsAndTheirMessages) {
    const Bytes good = support::EncodeWebp(support::PatternPixels(32, 32), 32, 32, false);
    Bytes riffx = good;
    // RIFF becomes RIFX here and WEBP becomes AEBP below, each a single byte away from a valid
    // header.
    riffx[3] = 'X';
    Bytes wrongForm = good;
    wrongForm[8] = 'A';
    Bytes damaged = good;
    // Offset 20 lies past the 12-byte RIFF header and the first chunk's 8-byte tag and size. Those
    // stay intact, so the damage is met in the chunk's content.
    for (size_t i = 20; i < 40 && i < damaged.size(); ++i) damaged[i] ^= 0x5A;  // inside the frame header
    // The RIFF header takes 12 bytes, so 11 is one too few and 12 leaves no chunk to read. A file
    // cut in its image data is the one case refused without a box.
    struct Bad {
        const char* name;
        Bytes file;
        const char* box;  // expected message, or null for none
    } cases[] = {
        {"zero length", {}, "File Check Error."},
        {"eleven bytes", Bytes(good.begin(), good.begin() + 11), "File Check Error."},
        {"not RIFF", riffx, "File Check Error."},
        {"not WEBP", wrongForm, "File Check Error."},
        {"header only", Bytes(good.begin(), good.begin() + 12), "File Check Error."},
        {"damaged frame header", damaged, "File Check Error."},
        {"cut in the image data", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), nullptr},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.name);
        ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodeWebp(c.file, rec.cg, "bg\\bad.webp"), -1);
        const auto boxes = plat::RecordedBoxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Bad content is not fatal: no error number is set and the quit flag stays 0.
        EXPECT_EQ(LastErrorCode(), 0);
        EXPECT_EQ(g_quitFlag.load(), 0);
    }
}

TEST_F(DecodeWebpTest, TooLargeIsRefusedWith100091) {
    // A single row keeps the image small, so it is the width that gets refused and not the total
    // size. The record is left without an image.
    const Bytes file = support::EncodeWebp(support::PatternPixels(8193, 1), 8193, 1, true);
    support::TestRecord rec;
    EXPECT_EQ(DecodeWebp(file, rec.cg, "bg\\wide.webp"), -1);
    EXPECT_EQ(LastErrorCode(), 100091);
    EXPECT_EQ(rec.cg.mImage, nullptr);
}

TEST_F(DecodeWebpTest, WithoutTheLibraryShowsTheNotice) {
    const Bytes file = support::EncodeWebp(support::PatternPixels(4, 4), 4, 4, true);
    // The file is valid, so the notice comes from the cleared flag.
    g_webpAvailable = 0;
    support::TestRecord rec;
    EXPECT_EQ(DecodeWebp(file, rec.cg, "bg\\a.webp"), -1);
    const auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "WebP の読込に対応していません。");
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(rec.cg.mImage, nullptr);
}
