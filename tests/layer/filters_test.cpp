// The filters on plain buffers: colour formulas, the blurs against a direct
// window-average oracle, and the pixel-moving filters' placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include "core/utilities.h"
#include "layer/filters.h"

namespace {

using Pixels = std::vector<uint8_t>;

// Rows are packed without padding, four bytes to a pixel. The buffer has one spare pixel past the
// picture, zeroed by the vector, which comparisons of whole buffers include unless they leave out
// the last 4 bytes.
struct Image {
    int32_t w, h;
    Pixels p;
    Image(int32_t width, int32_t height) : w(width), h(height), p(static_cast<size_t>(width) * height * 4 + 4) {}
    uint8_t* At(int32_t x, int32_t y) { return p.data() + (static_cast<size_t>(y) * w + x) * 4; }
    const uint8_t* At(int32_t x, int32_t y) const { return p.data() + (static_cast<size_t>(y) * w + x) * 4; }
    // Copying the bytes avoids an unaligned or aliased read. On a little-endian machine the first
    // byte is the lowest: 10, 20, 30, 77 reads as 0x4D1E140A.
    uint32_t Word(int32_t x, int32_t y) const {
        uint32_t v;
        std::memcpy(&v, At(x, y), 4);
        return v;
    }
};

// The standard fixes the output of mt19937, so a seed gives the same picture with every library.
// The spare pixel stays zero.
Image RandomImage(int32_t w, int32_t h, uint32_t seed) {
    Image img(w, h);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < static_cast<size_t>(w) * h * 4; ++i) img.p[i] = static_cast<uint8_t>(rng());
    return img;
}

// Pixel (x, y) holds (x, y, x ^ y, 255 - x) so a pixel's origin can be read back.
Image CoordinateImage(int32_t w, int32_t h) {
    // The origin can be read back only while both sides are at most 256, since coordinates are
    // stored in single bytes.
    Image img(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* q = img.At(x, y);
            q[0] = static_cast<uint8_t>(x);
            q[1] = static_cast<uint8_t>(y);
            q[2] = static_cast<uint8_t>(x ^ y);
            q[3] = static_cast<uint8_t>(255 - x);
        }
    return img;
}

// Both corners are inclusive. The picture's size travels along because a filter needs it to step
// through source rows, and the mirror needs it for its axis.
FilterArea Area(const Image& img, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    return {x0, y0, x1, y1, img.w, img.h};
}
FilterArea WholeArea(const Image& img) { return Area(img, 0, 0, img.w - 1, img.h - 1); }

// The result has the size of the rectangle, so its pixel (0, 0) corresponds to (x0, y0) of the
// source. The values in v are, in order, a, b, mode, alpha flag and filter code.
Image Filtered(RectFilterFn fn, const Image& src, const FilterArea& area, FilterValues v) {
    Image out(area.Width(), area.Height());
    EXPECT_TRUE(fn(out.p.data(), src.p.data(), area, v));
    return out;
}

// Where each result pixel of CoordinateImage came from.
std::pair<int, int> Origin(const Image& out, int32_t x, int32_t y) { return {out.At(x, y)[0], out.At(x, y)[1]}; }

}  // namespace

// Brightness adds a - 128 and clamps: with a = 0, 200 becomes 72 and 100 stops at 0; with a = 256,
// 100 becomes 228 and 200 stops at 255. Alpha passes through all of these filters unchanged.
TEST(ColourFilters, FormulasOnSinglePixels) {
    struct Case {
        RectFilterFn fn;
        int64_t a;
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {
        {FilterBrightness, 128, {100, 200, 50, 7}, {100, 200, 50, 7}},
        {FilterBrightness, 0, {100, 200, 50, 7}, {0, 72, 0, 7}},
        {FilterBrightness, 256, {100, 200, 50, 9}, {228, 255, 178, 9}},
        {FilterNegative, 0, {0, 100, 255, 3}, {255, 155, 0, 3}},
        {FilterSepia, 0, {0, 0, 0, 40}, {0, 0, 17, 40}},
        {FilterSepia, 0, {255, 255, 255, 1}, {210, 254, 255, 1}},
        {FilterSepia, 0, {128, 128, 128, 0}, {83, 127, 145, 0}},
        {FilterRectCopy, 0, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        Image src(1, 1);
        std::memcpy(src.At(0, 0), c.in, 4);
        Image out = Filtered(c.fn, src, WholeArea(src), {c.a, 0, 0, 0, 0});
        EXPECT_EQ(0, std::memcmp(out.At(0, 0), c.out, 4))
            << int(out.At(0, 0)[0]) << "," << int(out.At(0, 0)[1]) << "," << int(out.At(0, 0)[2]) << ","
            << int(out.At(0, 0)[3]);
    }
}

// Sepia over every grey level against the formula worked in exact integers.
TEST(ColourFilters, SepiaOverEveryGrey) {
    Image src(256, 1);
    for (int v = 0; v < 256; ++v) src.At(v, 0)[0] = src.At(v, 0)[1] = src.At(v, 0)[2] = static_cast<uint8_t>(v);
    Image out = Filtered(FilterSepia, src, WholeArea(src), {});
    for (int v = 0; v < 256; ++v) {
        // The formula works with 20 fractional bits. The constants amount to about -44.2 for blue,
        // -0.27 for green and +17.9 for red, so grey 128 gives 83, 127 and 145.
        const int64_t y = int64_t{v} * 1024 * 1024;
        // Division truncates toward zero, and the clamp then catches what is negative: grey 0 has
        // a blue of -44, which ends as 0.
        auto trunc = [](int64_t n) { return std::clamp<int64_t>(n / 1048576, 0, 255); };
        EXPECT_EQ(out.At(v, 0)[0], trunc(y - 46347025)) << v;
        EXPECT_EQ(out.At(v, 0)[1], trunc(y - 287585)) << v;
        EXPECT_EQ(out.At(v, 0)[2], std::min<int64_t>(255, (y + 18748416) >> 20)) << v;
    }
}

TEST(ColourFilters, ThresholdWorksInsideTheRectangleOnly) {
    // The pixel counts as 20, the mean of its three colours. A level equal to the mean still gives
    // white, so the change comes between 20 and 21.
    struct Case {
        int64_t level;
        uint8_t expect;  // for the pixel (10, 20, 30)
    } cases[] = {{0, 255}, {20, 255}, {21, 0}, {256, 0}};
    for (const Case& c : cases) {
        Image img(4, 3);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const uint8_t px[4] = {10, 20, 30, 77};
                std::memcpy(img.At(x, y), px, 4);
            }
        // This filter writes into the picture it is given. The -1 means that it decides nothing
        // about the alpha flag, where FilterFill can answer 0 or 1.
        EXPECT_EQ(FilterThreshold(img.p.data(), Area(img, 1, 1, 2, 1), {c.level, 0, 0, 0, 0}), -1);
        EXPECT_EQ(img.At(1, 1)[0], c.expect);
        EXPECT_EQ(img.At(2, 1)[2], c.expect);
        EXPECT_EQ(img.At(2, 1)[3], 77);
        EXPECT_EQ(img.Word(0, 1), 0x4D1E140Au);  // outside: unchanged
        EXPECT_EQ(img.Word(1, 0), 0x4D1E140Au);
    }
}

TEST(ColourFilters, FillModesAndTheAlphaTheyDecide) {
    // Mode 1 writes the low 24 bits of a as an opaque colour, mode 2 writes only its low byte into
    // alpha, and mode 3 writes the whole word. Modes 2 and 3 return 0 only when the entire picture
    // is filled with alpha 255; after a partial fill, pixels outside may still be translucent, so
    // the flag is 1.
    struct Case {
        uint8_t mode;
        uint32_t a;
        bool whole;
        uint32_t expectInside;
        int expectFlag;
    } cases[] = {
        {1, 0x12345678, true, 0xFF345678, -1},
        {2, 0x000080, true, 0x80332211, 1},
        {2, 0x0000FF, true, 0xFF332211, 0},
        {2, 0x0000FF, false, 0xFF332211, 1},
        {3, 0xFF00FF00, true, 0xFF00FF00, 0},
        {3, 0xFF00FF00, false, 0xFF00FF00, 1},
        {3, 0xFEFFFFFF, true, 0xFEFFFFFF, 1},
        {7, 0x12345678, true, 0x44332211, -1},  // no such mode: nothing changes
    };
    for (const Case& c : cases) {
        Image img(3, 2);
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 3; ++x) {
                const uint32_t px = 0x44332211;
                std::memcpy(img.At(x, y), &px, 4);
            }
        // The partial rectangle is columns 1 and 2 over both rows, so (2, 1) lies inside it in
        // either case and (0, 0) only in the whole one.
        const FilterArea area = c.whole ? WholeArea(img) : Area(img, 1, 0, 2, 1);
        EXPECT_EQ(FilterFill(img.p.data(), area, {c.a, 0, c.mode, 0, kFilterFill}), c.expectFlag) << int(c.mode);
        EXPECT_EQ(img.Word(2, 1), c.expectInside) << int(c.mode);
        EXPECT_EQ(img.Word(0, 0), c.whole ? c.expectInside : 0x44332211u) << int(c.mode);
    }
}

// The ramps against the rules worked out by hand for each column or row.
TEST(ColourFilters, AlphaRamp) {
    // Runs one ramp on a picture whose alpha is 255 everywhere, so that the result reads directly
    // as the ramp's factor. Callers leave the last two area fields at 0 because the lambda fills
    // in the picture size. Modes 1 and 2 report that alpha is now in use; others return -1.
    auto ramp = [](int32_t w, int32_t h, FilterArea area, int64_t a, int32_t b, uint8_t mode) {
        Image img(w, h);
        for (size_t i = 0; i < img.p.size() / 4; ++i) img.p[i * 4 + 3] = 255;
        area.mW = w;
        area.mH = h;
        EXPECT_EQ(FilterAlphaRamp(img.p.data(), area, {a, b, mode, 0, kFilterAlphaRamp}), mode == 1 || mode == 2 ? 1 : -1);
        return img;
    };
    // Across: full at a, nothing at b and after; before a unchanged.
    Image across = ramp(300, 3, {0, 1, 299, 1, 0, 0}, 100, 200, 1);
    EXPECT_EQ(across.At(99, 1)[3], 255);
    EXPECT_EQ(across.At(100, 1)[3], 255);
    // Halfway along, 255 * 50 / 100 truncates to 127, and the falling ramp takes that from 255,
    // leaving 128. The rising ramp below uses the truncated 127 itself, so the two midpoints
    // differ by one.
    EXPECT_EQ(across.At(150, 1)[3], 255 * 128 / 255);
    EXPECT_EQ(across.At(200, 1)[3], 0);
    EXPECT_EQ(across.At(299, 1)[3], 0);
    EXPECT_EQ(across.At(250, 0)[3], 255);  // rows outside the rectangle
    // Reversed: transparent before b, rising to full at a, unchanged after.
    Image back = ramp(300, 1, {0, 0, 299, 0, 0, 0}, 200, 100, 1);
    EXPECT_EQ(back.At(99, 0)[3], 0);
    EXPECT_EQ(back.At(100, 0)[3], 0);
    EXPECT_EQ(back.At(150, 0)[3], 255 * 127 / 255);
    EXPECT_EQ(back.At(200, 0)[3], 255);
    EXPECT_EQ(back.At(299, 0)[3], 255);
    // Equal ends cut after the column; a negative one clears the row.
    Image cut = ramp(10, 1, {0, 0, 9, 0, 0, 0}, 4, 4, 1);
    EXPECT_EQ(cut.At(4, 0)[3], 255);
    EXPECT_EQ(cut.At(5, 0)[3], 0);
    Image gone = ramp(10, 1, {0, 0, 9, 0, 0, 0}, -3, -3, 1);
    EXPECT_EQ(gone.At(0, 0)[3], 0);
    // Ends far outside the row: the factor is worked without overflow
    // (255 (9 + 2^40) / (2^30 + 2^40) = 254).
    Image far = ramp(10, 1, {0, 0, 9, 0, 0, 0}, int64_t{-1} << 40, 1 << 30, 1);
    // The falling ramp subtracts that 254 from 255, leaving 1 rather than 0.
    EXPECT_EQ(far.At(9, 0)[3], 1);

    // Down the rows: 0 at row a, full at b; columns after x1 cleared.
    Image down = ramp(6, 11, {1, 0, 3, 10, 0, 0}, 0, 10, 2);
    EXPECT_EQ(down.At(2, 0)[3], 0);
    // Row 5 of 10 gives the factor 255 * 5 / 10 = 127, which is then applied to the old alpha of
    // 255.
    EXPECT_EQ(down.At(2, 5)[3], 255 * (255 * 5 / 10) / 255);
    EXPECT_EQ(down.At(2, 10)[3], 255);
    EXPECT_EQ(down.At(0, 5)[3], 255);  // before x0 unchanged
    EXPECT_EQ(down.At(4, 5)[3], 0);
    // Reversed: full at b, 0 at a; columns before x0 cleared, after x1 kept.
    Image up = ramp(6, 11, {1, 0, 3, 10, 0, 0}, 10, 0, 2);
    EXPECT_EQ(up.At(2, 0)[3], 255);
    EXPECT_EQ(up.At(2, 10)[3], 0);
    EXPECT_EQ(up.At(0, 5)[3], 0);
    EXPECT_EQ(up.At(5, 5)[3], 255);
    // Rows outside the image are left alone.
    Image rows = ramp(4, 4, {0, 0, 3, 3, 0, 0}, -100, 100, 2);
    // Only the distance from a counts, so the ramp is already under way at the top: row 3 is 103
    // of 200 steps in, a factor of 131.
    EXPECT_EQ(rows.At(1, 3)[3], 255 * (255 * 103 / 200) / 255);
    Image none = ramp(4, 4, {0, 0, 3, 3, 0, 0}, 1, 2, 5);
    // Mode 5 is no ramp, so the alpha stays at 255.
    EXPECT_EQ(none.At(0, 1)[3], 255);
}

// --- blurs ---------------------------------------------------------------------

TEST(BlurFilters, HalvingKernel) {
    // A kernel of radius r has 2r + 1 weights, with the centre at index r.
    auto kernel = [](int32_t r) {
        std::vector<int32_t> k(static_cast<size_t>(2 * r + 1));
        BuildHalvingKernel(r, k.data());
        return k;
    };
    EXPECT_EQ(kernel(1), (std::vector<int32_t>{256, 512, 256}));
    // A plateau of 512 reaches r / 4 to each side of the centre, and beyond it each weight is half
    // the one before. For r = 4 the plateau is offsets -1 to 1, followed by 256, 128 and 64.
    EXPECT_EQ(kernel(4), (std::vector<int32_t>{64, 128, 256, 512, 512, 512, 256, 128, 64}));
    const std::vector<int32_t> k100 = kernel(100);
    // With r = 100 the plateau reaches 25 to each side, hence 51 entries. The halving starts at
    // offset 26 with 256 and gets to 1 at offset 34; from 35 on the integer halving leaves 0, so a
    // large radius blurs less widely than it says.
    EXPECT_EQ(std::count(k100.begin(), k100.end(), 512), 51);
    EXPECT_EQ(std::count_if(k100.begin() + 126, k100.end(), [](int32_t v) { return v > 0; }), 9);
    EXPECT_EQ(k100[100 + 34], 1);
    EXPECT_EQ(k100[100 + 35], 0);
    EXPECT_EQ(k100[100 - 35], 0);
    // Radii below 1 are raised to 1, so a blur asked for with 0 still mixes neighbouring pixels.
    EXPECT_EQ(BlurRadius(0), 1);
    EXPECT_EQ(BlurRadius(-5), 1);
    EXPECT_EQ(BlurRadius(7), 7);
}

namespace {

// Colour averages blue, green and red and keeps the pixel's own alpha; All averages the four
// bytes; Shadow averages alpha only and makes the colour black.
enum class Bytes { Colour, All, Shadow };

// The blur straight from the window rule: every window summed afresh, the
// first pass kept (rounded) for the second.
Image OracleBlur(const Image& src, const FilterArea& area, int32_t r, bool kernel, int passes, bool vertical,
                 Bytes bytes) {
    const int32_t w = area.Width(), h = area.Height();
    // Weights of 1 make this a plain box average; the halving kernel replaces them for the
    // weighted filters.
    std::vector<int32_t> k(static_cast<size_t>(2 * r + 1), 1);
    if (kernel) BuildHalvingKernel(r, k.data());
    Image cur(w, h);
    // The rectangle is cut out before any averaging, so source pixels just outside it never bleed
    // into the result.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) std::memcpy(cur.At(x, y), src.At(area.mX0 + x, area.mY0 + y), 4);
    auto pass = [&](const Image& in, bool columns) {
        Image out(w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int32_t pos = columns ? y : x, len = columns ? h : w;
                int64_t sum[4] = {0, 0, 0, 0}, weight = 0;
                // The window is cut off at the rectangle's edges and the sum divided by the weight
                // really inside, so borders do not darken. With r = 2 at position 0, the window is
                // positions 0 to 2 and the box weight is 3.
                for (int32_t i = std::max(0, pos - r); i <= std::min(len - 1, pos + r); ++i) {
                    const uint8_t* q = columns ? in.At(x, i) : in.At(i, y);
                    const int64_t kw = k[i - pos + r];
                    for (int c = 0; c < 4; ++c) sum[c] += kw * q[c];
                    weight += kw;
                }
                uint8_t* o = out.At(x, y);
                for (int c = 0; c < 4; ++c) {
                    const bool averaged = c == 3 ? bytes != Bytes::Colour : bytes != Bytes::Shadow;
                    // The division truncates. The weight cannot be 0, because the centre pixel is
                    // in every window and its own weight is at least 1.
                    o[c] = averaged ? static_cast<uint8_t>(sum[c] / weight) : c == 3 ? in.At(x, y)[3] : 0;
                }
            }
        return out;
    };
    // Two passes run across first and then down. The order matters for an exact match, since the
    // first pass is already truncated to bytes when the second reads it.
    if (passes == 1) return pass(cur, vertical);
    return pass(pass(cur, false), true);
}

}  // namespace

TEST(BlurFilters, AgreeWithTheWindowAverage) {
    // The rows follow the filter codes from 2 upward; the failure message computes the code from
    // the row's index, so the order must be kept.
    struct Code {
        RectFilterFn fn;
        bool kernel;
        int passes;
        bool vertical;
        bool shadow;  // alpha only, colour 0 (code 6 always, code 7 with alpha)
        bool boxShadow;
    } codes[] = {
        {FilterWeightedBlur, true, 2, false, false, false}, {FilterBoxBlurH, false, 1, false, false, false},
        {FilterBoxBlurV, false, 1, true, false, false},     {FilterBoxBlur2D, false, 2, false, false, false},
        {FilterSoftShadow, true, 2, false, true, false},    {FilterBoxShadow, false, 2, false, false, true},
    };
    const Image src = RandomImage(23, 17, 99);
    // Besides the whole picture and an inner part, the rectangles include a single column, a
    // single row and the single pixel in the last corner, where a window is clipped on both sides
    // at once.
    const FilterArea areas[] = {WholeArea(src), Area(src, 3, 2, 19, 14), Area(src, 5, 0, 5, 16),
                                Area(src, 0, 8, 22, 8), Area(src, 22, 16, 22, 16)};
    // -4 and 0 test the raising to 1, while 30 and 256 exceed both sides of the picture, so that
    // each window spans the whole row or column.
    const int64_t radii[] = {-4, 0, 1, 2, 3, 5, 9, 30, 256};
    for (const Code& c : codes)
        for (const FilterArea& area : areas)
            for (int64_t a : radii)
                for (uint8_t alpha : {0, 1}) {
                    Bytes bytes = alpha ? Bytes::All : Bytes::Colour;
                    // The soft shadow ignores the alpha flag; the box shadow becomes a shadow only
                    // when it is set and is an ordinary colour blur otherwise.
                    if (c.shadow || (c.boxShadow && alpha)) bytes = Bytes::Shadow;
                    // The oracle is given the corrected radius, but the filter gets the raw value
                    // and has to correct it itself.
                    const Image want = OracleBlur(src, area, BlurRadius(a), c.kernel, c.passes, c.vertical, bytes);
                    const Image got = Filtered(c.fn, src, area, {a, 0, 0, alpha, 0});
                    // The last 4 bytes are the spare pixel, which is not part of the picture.
                    ASSERT_EQ(0, std::memcmp(got.p.data(), want.p.data(), want.p.size() - 4))
                        << "filter " << (&c - codes) + 2 << " radius " << a << " alpha " << int(alpha) << " rect "
                        << area.mX0 << "," << area.mY0 << "-" << area.mX1 << "," << area.mY1;
                }
}

TEST(BlurFilters, EdgeCases) {
    // A one-pixel-wide rectangle blurred across is unchanged.
    const Image src = RandomImage(9, 6, 3);
    // Each window is clipped to the one column, so the average is the pixel itself, whatever the
    // radius.
    const FilterArea column = Area(src, 4, 0, 4, 5);
    const Image across = Filtered(FilterBoxBlurH, src, column, {8, 0, 0, 1, 0});
    for (int32_t y = 0; y < 6; ++y) EXPECT_EQ(across.Word(0, y), src.Word(4, y));
    // The first column's window is the pixel and r to its right.
    Image row(6, 1);
    for (int32_t x = 0; x < 6; ++x) row.At(x, 0)[0] = static_cast<uint8_t>(x * 30);
    EXPECT_EQ(Filtered(FilterBoxBlurH, row, WholeArea(row), {2, 0, 0, 0, 0}).At(0, 0)[0], (0 + 30 + 60) / 3);
    // The soft shadow of an opaque rectangle is black and stays opaque.
    Image opaque = RandomImage(12, 8, 4);
    for (size_t i = 0; i < 12 * 8; ++i) opaque.p[i * 4 + 3] = 255;
    const Image shadow = Filtered(FilterSoftShadow, opaque, Area(opaque, 2, 1, 9, 6), {5, 0, 0, 0, 0});
    // Averaging alphas that are all 255 gives 255 again, even at the borders, because the weights
    // outside are left out of the divisor.
    for (int32_t y = 0; y < shadow.h; ++y)
        for (int32_t x = 0; x < shadow.w; ++x) EXPECT_EQ(shadow.Word(x, y), 0xFF000000u);
    // Without per-pixel alpha the box shadow is the 2-D box blur.
    const Image a = Filtered(FilterBoxShadow, src, WholeArea(src), {3, 0, 0, 0, 0});
    const Image b = Filtered(FilterBoxBlur2D, src, WholeArea(src), {3, 0, 0, 0, 0});
    EXPECT_EQ(a.p, b.p);
}

// --- distortion -------------------------------------------------------------------

TEST(DistortFilters, MirrorAndFlip) {
    const Image src = CoordinateImage(100, 7);
    const Image mirror = Filtered(FilterMirror, src, Area(src, 10, 2, 19, 4), {});
    // The axis belongs to the whole picture of 100 columns: result column x is source column 10 +
    // x, whose mirror image is 99 - (10 + x) = 89 - x. The pixels read, columns 80 to 89, lie
    // outside the rectangle.
    for (int32_t x = 0; x < 10; ++x) EXPECT_EQ(Origin(mirror, x, 1), (std::pair<int, int>{89 - x, 3}));
    const Image whole = Filtered(FilterMirror, src, WholeArea(src), {});
    for (int32_t x = 0; x < 100; ++x) EXPECT_EQ(whole.Word(x, 5), src.Word(99 - x, 5));

    const Image flip = Filtered(FilterFlip, src, Area(src, 3, 1, 5, 5), {});
    // Result row 0 shows source row 5 and row 4 shows row 1, while the column stays at 3.
    for (int32_t y = 0; y < 5; ++y) EXPECT_EQ(Origin(flip, 0, y), (std::pair<int, int>{3, 5 - y}));
    const Image twice = Filtered(FilterFlip, Filtered(FilterFlip, src, WholeArea(src), {}), WholeArea(src), {});
    EXPECT_EQ(twice.p, src.p);
}

TEST(DistortFilters, MosaicGrid) {
    // In all these cases one grid line runs through column (x1 + 1) / 2, whatever x0 is, and the
    // others follow every n columns to both sides. For x1 = 9 and n = 4 the lines are 1, 5 and 9,
    // which cut columns 0 to 9 into 1, 4, 4 and 1.
    struct Case {
        int32_t w, x0, x1;
        int64_t n;
        std::vector<int> widths;
    } cases[] = {
        {10, 0, 9, 4, {1, 4, 4, 1}},    // the grid passes through the centre column 5
        {10, 0, 9, 1, std::vector<int>(10, 1)},
        {10, 0, 9, 0, std::vector<int>(10, 1)},  // 0 counts as 1
        {20, 3, 12, 3, {3, 3, 3, 1}},   // centre 6: lines at 3, 6, 9, 12
        {20, 4, 12, 3, {2, 3, 3, 1}},   // a narrower strip before the first line
        {9, 0, 8, 20, {4, 5}},          // a block larger than the rectangle
    };
    for (const Case& c : cases) {
        // One row of distinct colours; block widths show as runs of one colour.
        Image src(c.w, 1);
        for (int32_t x = 0; x < c.w; ++x) {
            // Steps of 10 stay below 256 for up to 20 columns, so neighbouring blocks have
            // different means and no two runs merge.
            src.At(x, 0)[0] = static_cast<uint8_t>(x * 10);
            src.At(x, 0)[3] = static_cast<uint8_t>(x);
        }
        const Image out = Filtered(FilterMosaic, src, Area(src, c.x0, 0, c.x1, 0), {c.n, 0, 0, 0, 0});
        std::vector<int> widths;
        int32_t start = 0;
        // x goes one past the end so that the last run is closed too; the bounds test comes first,
        // so no pixel there is read.
        for (int32_t x = 1; x <= out.w; ++x)
            if (x == out.w || out.At(x, 0)[0] != out.At(start, 0)[0]) {
                widths.push_back(x - start);
                int sum = 0;
                // Each block must be the truncated mean of its own source columns: columns 1 to 4
                // of the first case give (10 + 20 + 30 + 40) / 4 = 25.
                for (int32_t i = start; i < x; ++i) sum += (c.x0 + i) * 10;
                EXPECT_EQ(out.At(start, 0)[0], sum / (x - start)) << c.w << " " << c.n;
                start = x;
            }
        EXPECT_EQ(widths, c.widths) << c.w << " " << c.x0 << " " << c.n;
        for (int32_t x = 0; x < out.w; ++x) EXPECT_EQ(out.At(x, 0)[3], c.x0 + x);  // alpha kept
    }
    // A block is averaged over both axes.
    Image sq4 = CoordinateImage(4, 4);
    const Image m4 = Filtered(FilterMosaic, sq4, WholeArea(sq4), {2, 0, 0, 0, 0});
    // Blocks of 2 at 0 and 2 (the centre 2 is a line): block (2..3, 2..3) has mean x 2.5, y 2.5.
    EXPECT_EQ(Origin(m4, 3, 3), (std::pair<int, int>{2, 2}));
    // The first block has the mean 0.5 on both axes, which truncates to 0.
    EXPECT_EQ(Origin(m4, 0, 1), (std::pair<int, int>{0, 0}));
}

TEST(DistortFilters, Wave) {
    const Image src = CoordinateImage(40, 30);
    const FilterArea area = Area(src, 5, 4, 34, 25);
    // Amplitude 0 leaves the rectangle as it is.
    for (int32_t code : {kFilterWaveH, kFilterWaveV, kFilterWaveHV}) {
        const Image same = Filtered(FilterWave, src, area, {0, 33, 0, 0, code});
        for (int32_t y = 0; y < same.h; ++y)
            for (int32_t x = 0; x < same.w; ++x) ASSERT_EQ(Origin(same, x, y), (std::pair<int, int>{5 + x, 4 + y}));
    }
    // Every result pixel against the formula (shift by row across, by column down).
    for (int32_t code : {kFilterWaveH, kFilterWaveV, kFilterWaveHV})
        for (int64_t a : {3, -7, 1000}) {
            const int32_t b = 17;
            const Image out = Filtered(FilterWave, src, area, {a, b, 0, 0, code});
            for (int32_t y = 4; y <= 25; ++y)
                for (int32_t x = 5; x <= 34; ++x) {
                    // The horizontal wave moves pixels only across and the vertical one only down;
                    // the combined code uses the same amplitude for both.
                    const double h = code == kFilterWaveV ? 0 : double(a), v = code == kFilterWaveH ? 0 : double(a);
                    // The angle is in degrees, the row plus the phase b, and is turned into
                    // radians in float before it is widened. Working in double throughout can
                    // change the last digits and, after truncation, select a neighbouring pixel.
                    const int sx = int(h * std::sin(double(float(y + b) * 0.017453292f)));
                    const int sy = int(v * std::cos(double(float(x + b) * 0.017453292f)));
                    // Samples are held inside the rectangle rather than the picture, so the
                    // amplitude of 1000 mostly repeats the columns and rows at its edges.
                    ASSERT_EQ(Origin(out, x - 5, y - 4),
                              (std::pair<int, int>{std::clamp(x + sx, 5, 34), std::clamp(y + sy, 4, 25)}))
                        << code << " " << a << " at " << x << "," << y;
                }
        }
    // Phase 0: row 0 is not shifted across; column 0 moves down by the amplitude.
    const Image h = Filtered(FilterWave, src, WholeArea(src), {5, 0, 0, 0, kFilterWaveH});
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(Origin(h, x, 0), (std::pair<int, int>{x, 0}));
    const Image v = Filtered(FilterWave, src, WholeArea(src), {5, 0, 0, 0, kFilterWaveV});
    // The cosine of 0 is 1, so column 0 takes its pixels from 5 rows further down: row 3 shows row
    // 8. Row 28 would need row 33 and gets the last one, 29.
    EXPECT_EQ(Origin(v, 0, 3), (std::pair<int, int>{0, 8}));
    EXPECT_EQ(Origin(v, 0, 28), (std::pair<int, int>{0, 29}));  // the edge row repeats
}

TEST(DistortFilters, Swirl) {
    const Image src = CoordinateImage(30, 20);
    const FilterArea area = Area(src, 2, 3, 25, 18);
    const Image same = Filtered(FilterSwirl, src, area, {0, 0, 0, 0, 0});
    for (int32_t y = 0; y < same.h; ++y)
        for (int32_t x = 0; x < same.w; ++x) ASSERT_EQ(Origin(same, x, y), (std::pair<int, int>{2 + x, 3 + y}));
    // Every pixel against the formula for a few angles.
    const int32_t w = 24, h = 16, cx = 12, cy = 8;
    // The distance at which the turn has died away, a little more than half the diagonal: for 24 x
    // 16 the diagonal is about 28.8, which gives 15.
    const int n = int((std::sqrt(double(w * w + h * h)) + 1) * 0.5 + 1);
    for (int64_t a : {900, -450, 3600, 123}) {
        const Image out = Filtered(FilterSwirl, src, area, {a, 0, 0, 0, 0});
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const int dx = x - cx, dy = y - cy;
                const int d = int(std::sqrt(double(dx * dx + dy * dy)));
                // The angle a is in tenths of a degree and fades linearly with distance from the
                // centre. For a = 900 and n = 15, the centre turns by 90 degrees and a pixel at
                // distance 5 by 90 - 30 = 60.
                const double theta = (a / 10.0 - double(d) * double(a) / (10.0 * n)) * 0.017453292519444445;
                const int c = int(256 * std::cos(theta)), s = int(256 * std::sin(theta));
                // Sine and cosine are scaled by 256. The shift rounds down for negative values
                // where a division would round toward zero, so replacing it would move pixels left
                // of or above the centre by one.
                const int sx = std::clamp(((dx * c - dy * s) >> 8) + cx, 0, w - 1);
                const int sy = std::clamp(((dx * s + dy * c) >> 8) + cy, 0, h - 1);
                ASSERT_EQ(Origin(out, x, y), (std::pair<int, int>{2 + sx, 3 + sy})) << a << " at " << x << "," << y;
            }
    }
    // The distance table is made once per size.
    const int32_t builds = g_swirlDistances.mBuilds;
    Filtered(FilterSwirl, src, area, {450, 0, 0, 0, 0});
    EXPECT_EQ(g_swirlDistances.mBuilds, builds);
    Filtered(FilterSwirl, src, Area(src, 0, 0, 9, 9), {450, 0, 0, 0, 0});
    EXPECT_EQ(g_swirlDistances.mBuilds, builds + 1);
    // The table is global and would otherwise stay allocated after this test.
    FreeSwirlDistances();
}

TEST(DistortFilters, ScatterKeepsEachCellsColoursAndEveryAlpha) {
    const Image src = RandomImage(21, 14, 8);
    const FilterArea area = Area(src, 1, 2, 19, 12);
    // Below 2 it only copies.
    for (int64_t a : {-3, 0, 1}) {
        const Image copy = Filtered(FilterScatter, src, area, {a, 0, 0, 0, 0});
        for (int32_t y = 0; y < copy.h; ++y)
            for (int32_t x = 0; x < copy.w; ++x) ASSERT_EQ(copy.Word(x, y), src.Word(1 + x, 2 + y));
    }
    for (int64_t a : {2, 3, 9, 256}) {
        // The filter draws from a shared random generator and advances it, so the seed has to be
        // set again before each run that should repeat.
        SeedRandom(1234);
        const Image out = Filtered(FilterScatter, src, area, {a, 0, 0, 0, 0});
        SeedRandom(1234);
        EXPECT_EQ(Filtered(FilterScatter, src, area, {a, 0, 0, 0, 0}).p, out.p) << "a fixed seed repeats";
        // Multisets count duplicates, so equality means that colours were only moved about, none
        // lost or copied twice. Alpha is masked out because it stays in place, as the loop checks
        // pixel by pixel.
        std::multiset<uint32_t> before, after;
        for (int32_t y = 0; y < out.h; ++y)
            for (int32_t x = 0; x < out.w; ++x) {
                ASSERT_EQ(out.At(x, y)[3], src.At(1 + x, 2 + y)[3]);
                before.insert(src.Word(1 + x, 2 + y) & 0xFFFFFF);
                after.insert(out.Word(x, y) & 0xFFFFFF);
            }
        EXPECT_EQ(before, after) << a;
        // Shows that something did move; a plain copy would pass the checks above.
        EXPECT_NE(out.p, Filtered(FilterRectCopy, src, area, {}).p) << a;
    }
    // A rectangle of one colour keeps it, and every alpha stays.
    SeedRandom(77);
    Image uni(5, 5);
    for (size_t i = 0; i < 25; ++i) {
        // One colour with alpha 0 to 24: exchanging colours cannot be seen here, but an alpha that
        // moved along with its colour would be.
        const uint32_t px = 0x00AABBCC | (static_cast<uint32_t>(i) << 24);
        std::memcpy(uni.p.data() + i * 4, &px, 4);
    }
    // Cells of 40 are larger than the 5 x 5 picture, so the filter must keep its exchanges within
    // the rectangle.
    const Image u = Filtered(FilterScatter, uni, WholeArea(uni), {40, 0, 0, 0, 0});
    for (size_t i = 0; i < 25; ++i) EXPECT_EQ(u.Word(int32_t(i % 5), int32_t(i / 5)), uni.Word(int32_t(i % 5), int32_t(i / 5)));
}
