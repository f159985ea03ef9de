/*
 * Tests DecodeGif and the LZW routines beneath it. Encoded files and files from disk are compared
 * with a reference decoder, while hand-packed code streams cover cases that an ordinary encoder
 * would not produce. A decode leaves two results in the record: the 32-bit image, drawn from the
 * first frame, and a table holding the palette indexes and control values of each frame. Damaged
 * input is checked by return value and error code.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>

#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_decoders.h"
#include "resource/image_gif.h"
#include "support/gif_maker.h"
#include "support/image_makers.h"
#include "support/report_state.h"

using support::Bytes;
using support::GifFrameSpec;
using support::GifSpec;

namespace {

// The generator is seeded, so equal arguments give equal colours; a test can rebuild a palette
// later to compare with it.
std::vector<uint32_t> Palette(int n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint32_t> p(static_cast<size_t>(n));
    for (uint32_t& c : p) c = rng() & 0xFFFFFFu;
    return p;
}

// With runs set, the seed has no effect on the result: each index is repeated for 37 pixels
// regardless of row ends. At width 40 the first row holds 37 zeros and then three ones.
std::vector<uint8_t> Indexes(int32_t width, int32_t height, int colours, uint32_t seed, bool runs = false) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < v.size(); ++i) {
        // Runs give long strings (and the code-before-definition case); noise fills the table.
        v[i] = static_cast<uint8_t>(runs ? (i / 37) % colours : rng() % colours);
    }
    return v;
}

// Transparency, delay, disposal, interlacing and a local palette keep their defaults; tests that
// need them change the returned spec.
GifFrameSpec Frame(int32_t left, int32_t top, int32_t width, int32_t height, int colours, uint32_t seed) {
    GifFrameSpec f;
    f.left = left;
    f.top = top;
    f.width = width;
    f.height = height;
    f.indexes = Indexes(width, height, colours, seed);
    return f;
}

// An empty palette stands for a file without a global colour table, in which case the frames have
// to bring their own.
GifSpec Spec(int32_t width, int32_t height, std::vector<uint32_t> palette, std::vector<GifFrameSpec> frames) {
    GifSpec s;
    s.width = width;
    s.height = height;
    s.globalPalette = std::move(palette);
    s.frames = std::move(frames);
    return s;
}

// The table must exist and frame must be below its mCount, since later slots can be null.
const uint8_t* FrameIndexes(const CGRecord& cg, int frame) {
    return GifFrameIndexes(cg.mGifFrames->mFrames[frame]);
}

// Clears the global reports before each test, so that the boxes and error codes seen belong to
// that test.
class DecodeGifTest : public ::testing::Test {
protected:
    void SetUp() override { support::ResetReports(); }
};

}  // namespace

TEST_F(DecodeGifTest, MatchesGiflibOnEncodedFiles) {
    struct Case {
        const char* name;
        GifSpec spec;
        uint8_t alpha;
    };
    std::vector<Case> cases;
    {
        // Two colours need one bit, but GIF stores them with a minimum code size of 2, so the
        // clear code is 4 here and not 2.
        GifSpec s = Spec(7, 5, Palette(2, 1), {Frame(0, 0, 7, 5, 2, 2)});
        cases.push_back({"two colours", s, 0});
    }
    {
        GifSpec s = Spec(33, 17, Palette(16, 3), {Frame(0, 0, 33, 17, 16, 4)});
        cases.push_back({"sixteen colours", s, 0});
    }
    {
        // Enough noise to fill the table several times: the encoder clears.
        GifSpec s = Spec(120, 90, Palette(256, 5), {Frame(0, 0, 120, 90, 256, 6)});
        cases.push_back({"256 colours, table refilled", s, 0});
    }
    {
        // Interlaced rows arrive in four passes starting at rows 0, 4, 2 and 1. With 37 rows the
        // passes hold 5, 5, 9 and 18 rows, so the height is no multiple of the step of 8 and the
        // end of each pass is tested.
        GifSpec s = Spec(23, 37, Palette(256, 7), {Frame(0, 0, 23, 37, 256, 8)});
        s.frames[0].interlaced = true;
        cases.push_back({"interlaced", s, 0});
    }
    {
        GifSpec s = Spec(40, 30, Palette(64, 9), {Frame(0, 0, 40, 30, 64, 10)});
        s.frames[0].indexes = Indexes(40, 30, 64, 10, true);
        cases.push_back({"long runs", s, 0});
    }
    {
        // The one case with an expected alpha of 1: naming a transparent index in the first frame
        // is what marks the image as having alpha.
        GifSpec s = Spec(12, 12, Palette(16, 11), {Frame(0, 0, 12, 12, 16, 12)});
        s.frames[0].transparentIndex = 3;
        cases.push_back({"transparent index", s, 1});
    }
    {
        GifSpec s = Spec(16, 8, {}, {Frame(0, 0, 16, 8, 8, 13)});
        s.frames[0].localPalette = Palette(8, 14);
        cases.push_back({"local table only", s, 0});
    }
    {
        GifSpec s = Spec(100, 100, Palette(32, 15), {Frame(5, 20, 10, 10, 32, 16)});
        cases.push_back({"offset frame", s, 0});
    }
    {
        // Columns 80 to 129 are claimed on a screen 100 wide. Columns 100 to 129 must be dropped
        // and not wrap into the next row.
        GifSpec s = Spec(100, 100, Palette(32, 17), {Frame(80, 0, 50, 50, 32, 18)});
        cases.push_back({"frame beyond the right edge", s, 0});
    }
    {
        GifSpec s = Spec(20, 10, Palette(16, 19), {Frame(0, 0, 20, 10, 16, 20), Frame(2, 2, 5, 5, 16, 21)});
        // A GIF sub-block carries at most 255 bytes, so 700 characters need at least three (255 +
        // 255 + 190), and the decoder has to skip the whole chain.
        s.comment = std::string(700, 'c');
        s.xmp = true;
        s.loopCount = 0;
        cases.push_back({"animated, long comment, XMP and loop blocks", s, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = support::EncodeGif(c.spec);
        Bytes expected;
        int32_t w = 0, h = 0, frames = 0;
        // The reference has to accept the file first; otherwise a mismatch would say nothing about
        // DecodeGif.
        ASSERT_TRUE(support::ReferenceDecodeGif(file, expected, w, h, frames));
        support::TestRecord rec;
        ASSERT_EQ(DecodeGif(file, rec.cg, "a.gif"), 0);
        EXPECT_EQ(rec.cg.mWidth, w);
        EXPECT_EQ(rec.cg.mHeight, h);
        EXPECT_EQ(rec.cg.mAlpha, c.alpha);
        ASSERT_NE(rec.cg.mGifFrames, nullptr);
        EXPECT_EQ(rec.cg.mGifFrames->mCount, frames);
        EXPECT_EQ(rec.Pixels(), expected);
        EXPECT_TRUE(plat::RecordedBoxes().empty());
    }
}

TEST_F(DecodeGifTest, InterlacedTwinGivesTheSameImage) {
    GifSpec plain = Spec(31, 29, Palette(128, 30), {Frame(0, 0, 31, 29, 128, 31)});
    // Copied before the flag is set, so both files hold the same pixels and differ just in the
    // order of their rows. This checks interlacing without the reference decoder.
    GifSpec interlaced = plain;
    interlaced.frames[0].interlaced = true;
    support::TestRecord a, b;
    ASSERT_EQ(DecodeGif(support::EncodeGif(plain), a.cg, "a.gif"), 0);
    ASSERT_EQ(DecodeGif(support::EncodeGif(interlaced), b.cg, "b.gif"), 0);
    EXPECT_EQ(a.Pixels(), b.Pixels());
}

TEST_F(DecodeGifTest, PlacementOnTheScreen) {
    // Pixels outside the first frame are not written (they stay cleared).
    struct Case {
        const char* name;
        GifFrameSpec frame;
        // For the second frame x1 is 99 and not 129, because the screen edge cuts it off.
        int32_t x0, x1, y0, y1;  // inclusive written area
    } cases[] = {
        {"10 x 10 at 5, 20", Frame(5, 20, 10, 10, 4, 40), 5, 14, 20, 29},
        {"50 x 50 at 80, 0", Frame(80, 0, 50, 50, 4, 41), 80, 99, 0, 49},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GifSpec s = Spec(100, 100, {0x102030, 0x405060, 0x708090, 0xA0B0C0}, {c.frame});
        support::TestRecord rec;
        ASSERT_EQ(DecodeGif(support::EncodeGif(s), rec.cg, "a.gif"), 0);
        const Bytes px = rec.Pixels();
        for (int32_t y = 0; y < 100; ++y) {
            for (int32_t x = 0; x < 100; ++x) {
                const bool inside = x >= c.x0 && x <= c.x1 && y >= c.y0 && y <= c.y1;
                // Looks at the alpha byte alone. No frame here has a transparent index, so a
                // written pixel has alpha 255, and 0 shows that the cleared buffer was left
                // untouched.
                ASSERT_EQ(px[(static_cast<size_t>(y) * 100 + x) * 4 + 3], inside ? 255 : 0) << x << "," << y;
            }
        }
    }
}

TEST_F(DecodeGifTest, FrameRecordsKeepTheRunningValues) {
    // Frame 2 brings a local table that frame 3 keeps using; graphic control
    // values and the loop count are those seen before each frame.
    GifSpec s = Spec(8, 8, Palette(4, 50), {Frame(0, 0, 8, 8, 4, 51), Frame(1, 1, 4, 4, 4, 52), Frame(0, 0, 2, 2, 4, 53)});
    s.loopCount = 7;
    s.frames[0].transparentIndex = 2;
    s.frames[0].delay = 12;
    s.frames[0].disposal = 2;
    s.frames[1].localPalette = Palette(4, 54);
    // Forces a control block without a transparent index, which has to switch off the transparency
    // that frame 1 turned on.
    s.frames[1].control = true;  // transparency off again
    s.frames[1].delay = 30;
    support::TestRecord rec;
    ASSERT_EQ(DecodeGif(support::EncodeGif(s), rec.cg, "a.gif"), 0);
    // This reference is used again after the second decode, which is valid because that decode
    // must keep the same table object.
    const GifFrameTable& t = *rec.cg.mGifFrames;
    ASSERT_EQ(t.mCount, 3);
    struct Want {
        int32_t left, top, width, height, disposal, transparent, delay, index;
    } want[] = {{0, 0, 8, 8, 2, 1, 12, 2}, {1, 1, 4, 4, 0, 0, 30, 0}, {0, 0, 2, 2, 0, 0, 30, 0}};
    // The third row of want repeats the control values of the second, delay 30 and no
    // transparency, because frame 3 sets none of its own.
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const GifFrame& f = *t.mFrames[i];
        EXPECT_EQ(f.mLeft, want[i].left);
        EXPECT_EQ(f.mTop, want[i].top);
        EXPECT_EQ(f.mWidth, want[i].width);
        EXPECT_EQ(f.mHeight, want[i].height);
        EXPECT_EQ(f.mDisposal, want[i].disposal);
        EXPECT_EQ(f.mTransparent, want[i].transparent);
        EXPECT_EQ(f.mDelay, want[i].delay);
        EXPECT_EQ(f.mTransparentIndex, want[i].index);
        EXPECT_EQ(f.mLoopCount, 7);
        EXPECT_EQ(0, std::memcmp(FrameIndexes(rec.cg, i), s.frames[i].indexes.data(), s.frames[i].indexes.size()));
    }
    const auto local = Palette(4, 54);
    for (int frame : {1, 2}) {
        for (int i = 0; i < 4; ++i) {
            // mColours holds three bytes per entry with red first, so i * 3 is the red byte,
            // matched against bits 16 to 23 of the palette value.
            EXPECT_EQ(t.mFrames[frame]->mColours[i * 3], static_cast<uint8_t>(local[i] >> 16)) << frame;
        }
    }
    // The image follows the first frame: transparent, although the last
    // control block is not.
    EXPECT_EQ(rec.cg.mAlpha, 1);

    // A second decode into the same record reuses the table and keeps only its frames.
    GifSpec one = Spec(4, 4, Palette(2, 55), {Frame(0, 0, 4, 4, 2, 56)});
    ASSERT_EQ(DecodeGif(support::EncodeGif(one), rec.cg, "b.gif"), 0);
    EXPECT_EQ(rec.cg.mGifFrames, &t);
    EXPECT_EQ(t.mCount, 1);
    // The slot of a frame from the earlier decode must be null, or a stale frame could be reached
    // past mCount.
    EXPECT_EQ(t.mFrames[1], nullptr);
    EXPECT_EQ(rec.cg.mAlpha, 0);
}

TEST_F(DecodeGifTest, HandMadeCodeStreams) {
    const std::vector<uint32_t> palette = {0x000001, 0x000002, 0x000003, 0x000004};
    std::mt19937 rng(60);
    // 9216 random pixels are far more than the 4096 table entries, so the table fills up and
    // decoding must go on at 12 bits per code without adding entries.
    std::vector<uint8_t> noise(96 * 96);
    for (uint8_t& v : noise) v = static_cast<uint8_t>(rng() % 256);
    std::vector<uint8_t> run(64 * 3, 2);
    struct Case {
        const char* name;
        int32_t width, height;
        int minCodeSize;
        // For minimum code size 2, codes 0 to 3 are single pixels, 4 clears the table, 5 ends the
        // data and 6 is the first code that can be defined.
        std::vector<int> codes;
        int blockSize;
        std::vector<uint8_t> expected;  // indexes; unwritten pixels stay 0
    };
    const std::vector<Case> cases = {
        {"full table without a clear code", 96, 96, 8, support::LzwCodesWithoutClear(noise, 8), 255, noise},
        {"a run uses codes before they are defined", 64, 3, 2, support::LzwCodesWithoutClear(run, 2), 255, run},
        {"one-byte sub-blocks", 96, 96, 8, support::LzwCodesWithoutClear(noise, 8), 1, noise},
        // Clear 4, end 5: the end code at a row's last pixel leaves it, and the next row goes on.
        {"end code at the last pixel of a row", 3, 2, 2, {4, 1, 2, 5, 3, 1, 2, 5}, 255, {1, 2, 0, 3, 1, 2}},
        // Code 7 is neither defined nor the next entry (6): that row ends there.
        {"undefined code", 3, 2, 2, {4, 1, 7, 3, 2, 1, 5}, 255, {1, 0, 0, 3, 2, 1}},
        {"clear code inside a row", 4, 1, 2, {4, 1, 4, 2, 3, 6, 5}, 255, {1, 2, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes file = support::GifWithFrameData(c.width, c.height, palette, c.minCodeSize,
                                                     support::PackGifCodes(c.codes, c.minCodeSize, c.blockSize));
        support::TestRecord rec;
        ASSERT_EQ(DecodeGif(file, rec.cg, "a.gif"), 0);
        ASSERT_EQ(rec.cg.mGifFrames->mCount, 1);
        const uint8_t* got = FrameIndexes(rec.cg, 0);
        EXPECT_EQ(std::vector<uint8_t>(got, got + c.expected.size()), c.expected);
    }
}

TEST_F(DecodeGifTest, LzwStateAcrossRows) {
    // A string longer than the rest of a row waits on the pending stack for
    // the next; the first byte of a code's string is found through the chain.
    const std::vector<uint8_t> indexes = {1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1, 1, 1};
    const Bytes data = support::PackGifCodes(support::LzwCodesWithoutClear(indexes, 2), 2);
    core::ByteReader r(data);
    // Steps over the minimum code size that precedes the sub-blocks; InitGifLzw gets it as an
    // argument and must start at the first block length.
    r.U8();
    GifLzwState s;
    InitGifLzw(s, 2, r);
    std::vector<uint8_t> got;
    for (int row = 0; row < 16; ++row) {
        // 0xEE cannot occur in the data, so a row that was not written would show.
        uint8_t pixel = 0xEE;
        DecodeGifLzwRow(s, &pixel, 1);
        got.push_back(pixel);
    }
    EXPECT_EQ(got, indexes);
    // A code below the clear code is a single pixel and therefore its own first byte; the chain
    // has to stop there.
    EXPECT_EQ(FollowLzwChain(s.mPrefix, 1, s.mClear), 1);
    EXPECT_EQ(FollowLzwChain(s.mPrefix, 6, s.mClear), 1);  // "1 1" and longer
}

TEST_F(DecodeGifTest, RefusedAndDamagedFiles) {
    GifSpec s = Spec(16, 16, Palette(16, 70), {Frame(0, 0, 16, 16, 16, 71)});
    const Bytes good = support::EncodeGif(s);
    Bytes junkAfterFrame = good;
    // The last byte of a GIF is the trailer 0x3B. The frame before it is intact, yet the file must
    // still be refused.
    junkAfterFrame.back() = 0x99;  // in place of the trailer
    Bytes bigScreen = good;
    // Bytes 6 and 7 are the screen width in little-endian order: 0x2001 is 8193, one more than the
    // limit.
    bigScreen[6] = 0x01;
    bigScreen[7] = 0x20;  // 8193
    // The frame data is a minimum code size of 12, one sub-block with a single byte, and the block
    // terminator. Size 12 would need 13-bit codes at once, beyond GIF's limit of 12.
    Bytes bigCodeSize = support::GifWithFrameData(2, 2, {0, 1}, 1, Bytes{12, 1, 0, 0});
    Bytes bigFrame = support::GifWithFrameData(2, 2, {0, 1}, 1, support::PackGifCodes({2, 1, 3}, 1));
    // 13 bytes of header and 6 of palette put the image descriptor at 19. Its separator, left and
    // top take 5 bytes, so the width is at 24 and 25.
    bigFrame[13 + 6 + 5] = 0x01;  // frame width 8193 (descriptor after the 2-entry table)
    bigFrame[13 + 6 + 6] = 0x20;
    Bytes unknownExtension = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x21, 0x77, 3, 'a', 'b', 'c', 0, 0x3B};
    struct Case {
        const char* name;
        Bytes file;
        int result;
        // Just the oversized screen raises a numbered error; the other refusals report through the
        // return value alone.
        int32_t error;
    } cases[] = {
        {"junk in place of the trailer", junkAfterFrame, -1, 0},
        {"cut in the middle", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2)), -1, 0},
        {"cut after the header", Bytes(good.begin(), good.begin() + 10), -1, 0},
        {"empty", {}, -1, 0},
        {"screen 8193 wide", bigScreen, -1, 100091},
        {"minimum code size 12", bigCodeSize, -1, 0},
        {"frame 8193 wide", bigFrame, -1, 0},
        {"other extension label, skipped", unknownExtension, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case has to clear the reports itself.
        support::ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodeGif(c.file, rec.cg, "bad.gif"), c.result);
        EXPECT_EQ(LastErrorCode(), c.error);
    }
    // Header and trailer only: a screen-size image with nothing written.
    const Bytes bare = {'G', 'I', 'F', '8', '7', 'a', 5, 0, 3, 0, 0, 0, 0, 0x3B};
    support::TestRecord rec;
    ASSERT_EQ(DecodeGif(bare, rec.cg, "bare.gif"), 0);
    EXPECT_EQ(rec.cg.mWidth, 5);
    EXPECT_EQ(rec.cg.mHeight, 3);
    EXPECT_EQ(rec.Pixels(), Bytes(5 * 3 * 4, 0));
    EXPECT_EQ(rec.cg.mGifFrames->mCount, 0);
}

TEST_F(DecodeGifTest, MatchesGiflibOnFilesOfOtherEncoders) {
    for (const char* name : {"pwrdLogo75.gif", "logo64.gif", "logoMed.gif"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(TALVEK_SOURCE_DIR) + "/tests/resource/gif_files/" + name, std::ios::binary);
        const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A file that cannot be opened reads as empty, so a missing sample stops the test here and
        // not as a puzzling decode failure.
        ASSERT_FALSE(file.empty());
        Bytes expected;
        int32_t w = 0, h = 0, frames = 0;
        ASSERT_TRUE(support::ReferenceDecodeGif(file, expected, w, h, frames));
        support::TestRecord rec;
        ASSERT_EQ(DecodeGif(file, rec.cg, "a.gif"), 0);
        EXPECT_EQ(rec.cg.mWidth, w);
        EXPECT_EQ(rec.cg.mHeight, h);
        EXPECT_EQ(rec.cg.mGifFrames->mCount, frames);
        EXPECT_EQ(rec.Pixels(), expected);
    }
}
