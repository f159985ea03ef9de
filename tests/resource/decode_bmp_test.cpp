/*
 * Checks DecodeBmp against BMP files built in memory. For good files, MakeBmp turns a spec and its
 * pixel values into bytes, and ExpectedBmpPixels derives the wanted result from the same inputs.
 * Bad files are mostly one valid image with a few bytes patched or cut off, each paired with its
 * error number. The error code and the quit flag are global, so ResetReports runs before a decode
 * whose reports are checked.
 */
#include <gtest/gtest.h>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/video.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"

using support::BmpSpec;
using support::Bytes;

namespace {

using support::ResetReports;

// Makes palette indexes below modulo, which must not be zero. A step that shares no factor with
// modulo spreads them: n = 8, modulo = 16, step = 5 gives 0, 5, 10, 15, 4, 9, 14, 3.
std::vector<uint32_t> Sequence(size_t n, uint32_t modulo, uint32_t step = 1) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint32_t>((i * step) % modulo);
    return v;
}

// Pixels are 0xAARRGGBB. With varyAlpha the alpha climbs by 53 and wraps at 256, so pixels 1 to 5
// get 53, 106, 159, 212 and 9.
std::vector<uint32_t> Argb(size_t n, bool varyAlpha) {
    std::vector<uint32_t> v(n);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t a = varyAlpha ? static_cast<uint32_t>((i * 53) & 0xFF) : 0xFFu;
        v[i] = (a << 24) | static_cast<uint32_t>((i * 0x3A5F17u + 0x102030u) & 0xFFFFFFu);
    }
    if (varyAlpha && n) v[0] &= 0x00FFFFFFu;  // one fully transparent pixel
    return v;
}

std::vector<uint32_t> Palette(size_t n) {
    std::vector<uint32_t> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = static_cast<uint32_t>((i * 0x1F3D5Bu + 0x0A0B0Cu) & 0xFFFFFFu);
    return p;
}

// The meaning of values follows the bit depth: whole colours for 24 and 32 bits, palette indexes
// for 8 bits and fewer.
struct BmpCase {
    const char* name;
    BmpSpec spec;
    std::vector<uint32_t> values;
    uint8_t alpha;  // expected mAlpha
};

// The remaining BmpSpec fields keep their defaults; cases that need another header size, offset or
// compression set them afterwards. A used count of 0 is the BMP way of saying that the palette has
// its full size.
BmpSpec Spec(int32_t w, int32_t h, uint16_t bits, std::vector<uint32_t> palette = {}, uint32_t used = 0) {
    BmpSpec s;
    s.width = w;
    s.height = h;
    s.bitCount = bits;
    s.palette = std::move(palette);
    s.coloursUsed = used;
    return s;
}

std::vector<BmpCase> GoodCases() {
    std::vector<BmpCase> cases;
    cases.push_back({"32-bit keeps alpha", Spec(3, 2, 32), Argb(6, true), 1});
    // Three pixels take 9 bytes, and BMP rows are padded to a multiple of 4, so each row occupies
    // 12. A decoder that forgot the padding would shift rows 2 and 3.
    cases.push_back({"24-bit opaque, padded rows", Spec(3, 3, 24), Argb(9, false), 0});
    cases.push_back({"24-bit one column", Spec(1, 4, 24), Argb(4, false), 0});
    cases.push_back({"8-bit full palette", Spec(5, 3, 8, Palette(256)), Sequence(15, 256, 37), 0});
    // Indexes 4..7 lie beyond a 4-entry palette: opaque black.
    cases.push_back({"8-bit short palette", Spec(5, 3, 8, Palette(4), 4), Sequence(15, 8), 0});
    // Five 4-bit pixels end in the middle of the third byte; the unused half and one padding byte
    // must be skipped before the next row.
    cases.push_back({"4-bit odd width", Spec(5, 2, 4, Palette(16)), Sequence(10, 16, 3), 0});
    // Eleven bits fill one byte and three bits of the next. The indexes alternate 0 and 1 across
    // the row ends, so the rows start with 0, 1, 0 and a mixed-up row shows.
    cases.push_back({"1-bit across bytes", Spec(11, 3, 1, Palette(2)), Sequence(33, 2, 7), 0});
    {
        BmpCase c{"8-bit with 124-byte header", Spec(4, 2, 8, Palette(16), 16), Sequence(8, 16, 5), 0};
        // The palette follows the information header, so it now starts at 14 + 124 = 138 instead
        // of 54; the header's own size field has to be used to find it.
        c.spec.infoSize = 124;
        cases.push_back(c);
    }
    {
        BmpCase c{"pixels after a gap", Spec(3, 2, 24), Argb(6, false), 0};
        // Headers without a palette end at 14 + 40 = 54. The ten extra bytes prove that the pixels
        // are found through the stored offset.
        c.spec.pixelOffset = 54 + 10;
        cases.push_back(c);
    }
    {
        // The compression field of 1-bit images is not looked at.
        BmpCase c{"1-bit ignores compression", Spec(8, 1, 1, Palette(2)), Sequence(8, 2), 0};
        c.spec.compression = 1;
        cases.push_back(c);
    }
    cases.push_back({"16-bit: right size, nothing written", Spec(4, 2, 16), Sequence(8, 0xFFFF, 4099), 0});
    cases.push_back({"empty image", Spec(0, 0, 24), {}, 0});
    return cases;
}

}  // namespace

TEST(DecodeBmp, VariantsDecodeToExpectedPixels) {
    for (const BmpCase& c : GoodCases()) {
        SCOPED_TRACE(c.name);
        ResetReports();
        const Bytes file = support::MakeBmp(c.spec, c.values);
        support::TestRecord rec;
        ASSERT_EQ(DecodeBmp(file, rec.cg, "bg\\test.bmp"), 0);
        EXPECT_EQ(rec.cg.mWidth, c.spec.width);
        EXPECT_EQ(rec.cg.mHeight, c.spec.height);
        EXPECT_EQ(rec.cg.mAlpha, c.alpha);
        EXPECT_EQ(rec.cg.mPixels, rec.cg.mImage);
        EXPECT_EQ(rec.Pixels(), support::ExpectedBmpPixels(c.spec, c.values));
        EXPECT_EQ(LastErrorCode(), 0);
        EXPECT_EQ(g_quitFlag.load(), 0);
    }
}

// The second image needs 8 bytes where the first needed 1024, so size and pixels must come from
// the new file with nothing left of the old one.
TEST(DecodeBmp, ReusesTheRecordsBuffer) {
    ResetReports();
    support::TestRecord rec;
    const BmpSpec big = Spec(16, 16, 24);
    ASSERT_EQ(DecodeBmp(support::MakeBmp(big, Argb(256, false)), rec.cg, "a.bmp"), 0);
    const BmpSpec small = Spec(2, 1, 32);
    const std::vector<uint32_t> values = {0x11223344u, 0x55667788u};
    ASSERT_EQ(DecodeBmp(support::MakeBmp(small, values), rec.cg, "b.bmp"), 0);
    EXPECT_EQ(rec.cg.mWidth, 2);
    EXPECT_EQ(rec.Pixels(), support::ExpectedBmpPixels(small, values));
}

namespace {

struct BadBmp {
    const char* name;
    Bytes file;
    int code;
};

// Width and height must not be negative, because the casts to size_t would ask for an enormous
// pixel list; the top-down case therefore calls MakeBmp itself.
Bytes Good24(int32_t w, int32_t h) { return support::MakeBmp(Spec(w, h, 24), Argb(size_t(w) * size_t(h), false)); }

// Overwrites n bytes in little-endian order in its own copy of the file: 8000 (0x1F40) becomes 40
// 1F 00 00. The range at to at + n must lie inside the file, as nothing checks it. The cases use
// offset 0 for the magic, 10 for the pixel offset, 18 for the width and 22 for the height.
Bytes Patched(Bytes file, size_t at, uint32_t value, int n = 4) {
    for (int i = 0; i < n; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    return file;
}

std::vector<BadBmp> BadCases() {
    std::vector<BadBmp> cases;
    const Bytes good = Good24(4, 3);
    cases.push_back({"zero length", {}, 100070});
    cases.push_back({"one byte", {'B'}, 100070});
    cases.push_back({"wrong magic", Patched(good, 0, 'B' | ('A' << 8), 2), 100070});
    cases.push_back({"pixel offset 10", Patched(good, 10, 10), 100080});
    cases.push_back({"pixel offset 0", Patched(good, 10, 0), 100080});
    cases.push_back({"file header only", Bytes(good.begin(), good.begin() + 14), 100080});
    // 40 bytes hold the 14-byte file header and just 26 of the 40 bytes of the information header.
    cases.push_back({"information header cut", Bytes(good.begin(), good.begin() + 40), 100080});
    cases.push_back({"pixel rows cut by one byte", Bytes(good.begin(), good.end() - 1), 100080});
    // Adding the 36 bytes of pixel data to this offset passes the largest signed 32-bit value, so
    // a bounds check done in that type would overflow.
    cases.push_back({"pixel offset beyond the file", Patched(good, 10, 0x7FFFFFF0u), 100080});
    cases.push_back({"8193 wide", Good24(8193, 1), 100091});
    cases.push_back({"8193 high", Good24(1, 8193), 100091});
    cases.push_back({"negative width", Patched(good, 18, static_cast<uint32_t>(-4)), 100091});
    cases.push_back({"top-down", support::MakeBmp(Spec(2, -2, 24), Argb(4, false)), 100092});
    // The magnitude of this height does not fit in a signed 32-bit integer, so it has to be
    // refused by its sign and not by negating it first.
    cases.push_back({"most negative height", Patched(good, 22, 0x80000000u), 100092});
    {
        BmpSpec rle = Spec(4, 2, 8, Palette(4));
        rle.compression = 1;
        cases.push_back({"8-bit RLE", support::MakeBmp(rle, Sequence(8, 4)), 100090});
        BmpSpec rle4 = Spec(4, 2, 4, Palette(4));
        rle4.compression = 2;
        cases.push_back({"4-bit RLE", support::MakeBmp(rle4, Sequence(8, 4)), 100090});
    }
    // A huge height claim on a small file must not allocate or read.
    cases.push_back({"height claim beyond the data", Patched(good, 22, 8000), 100080});
    return cases;
}

}  // namespace

TEST(DecodeBmp, BadFilesGiveTheirNumberedError) {
    for (const BadBmp& c : BadCases()) {
        SCOPED_TRACE(c.name);
        ResetReports();
        support::TestRecord rec;
        EXPECT_EQ(DecodeBmp(c.file, rec.cg, "bg\\bad.bmp"), -1);
        EXPECT_EQ(LastErrorCode(), c.code);
        EXPECT_EQ(g_quitFlag.load(), 1) << "decoder errors are fatal";
        // Refused before anything was allocated: the record is as it was.
        EXPECT_EQ(rec.cg.mImage, nullptr);
        EXPECT_EQ(rec.cg.mWidth, 1);
        EXPECT_EQ(rec.cg.mHeight, 1);
    }
    // The last bad file leaves the quit flag and an error code set; later tests must not inherit
    // them.
    ResetReports();
}

TEST(DecodeBmp, WidthOfExactly8192IsAccepted) {
    ResetReports();
    support::TestRecord rec;
    EXPECT_EQ(DecodeBmp(Good24(8192, 1), rec.cg, "wide.bmp"), 0);
    EXPECT_EQ(rec.cg.mWidth, 8192);
    EXPECT_EQ(LastErrorCode(), 0);
}
