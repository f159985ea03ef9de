/*
 * Checks the image scalers against small hand-worked pictures, comparing whole 32-bit pixels or
 * whole buffers. Each test paints a source, scales it into a separate destination and reads the
 * result back through the same byte layout. The nearest scaler is given whole pixels, while the
 * bilinear ones take the source rectangle and destination size in hundredths of a pixel. The last
 * test also swaps the global band hook, which has to be put back before another test scales
 * anything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pixel/scalers.h"

namespace {

// A layer-style buffer: w * 4 * (h + 1) + 4 bytes, spare row zeroed.
struct Image {
    int w, h;
    std::vector<uint8_t> bytes;
    Image(int width, int height) : w(width), h(height), bytes(static_cast<size_t>(width) * 4 * (height + 1) + 4, 0) {}
    // Stores the lowest byte first, so 0xFF0000C8 becomes C8 00 00 FF, with blue in front and
    // alpha last. Coordinates are not checked.
    void Set(int x, int y, uint32_t bgra) {
        uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
        for (int c = 0; c < 4; ++c) p[c] = static_cast<uint8_t>(bgra >> (8 * c));
    }
    uint32_t Get(int x, int y) const {
        const uint8_t* p = &bytes[(static_cast<size_t>(y) * w + x) * 4];
        // The top byte is widened to unsigned first, because 255 << 24 does not fit a signed int.
        return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    }
};

TEST(Scalers, SharpenTable) {
    const uint8_t* t = SharpenWeights();
    // The samples sit on both sides of each step: 26 still gives 0 and 27 gives 1, while 229 gives
    // 254 and 230 already 255.
    struct Case { int f, want; } cases[] = {{0, 0}, {26, 0}, {27, 1}, {127, 126}, {128, 128}, {129, 129},
                                            {229, 254}, {230, 255}, {255, 255}};
    for (const Case& c : cases) EXPECT_EQ(t[c.f], c.want) << c.f;
}

TEST(Scalers, NearestPicksColumnsByFixedPointSteps) {
    Image src(4, 1);
    for (int x = 0; x < 4; ++x) src.Set(x, 0, 0xFF000000u | static_cast<uint32_t>(x + 1));
    Image half(2, 1);
    // The rectangle's right and bottom edges are inclusive: 0 to 3 is four columns. Halved to two
    // pixels, the step is 4 / 2 = 2, which picks columns 0 and 2.
    ScaleNearestThreaded(half.bytes.data(), src.bytes.data(), 0, 0, 3, 0, 4, 1, 2, 1);
    EXPECT_EQ(half.Get(0, 0), src.Get(0, 0));
    EXPECT_EQ(half.Get(1, 0), src.Get(2, 0));

    Image two(2, 1);
    two.Set(0, 0, 0xFF0000AA);
    two.Set(1, 0, 0xFF0000BB);
    Image doubled(4, 1);
    // Here the step is 2 / 4 = 0.5, so positions 0, 0.5, 1 and 1.5 round down to columns 0, 0, 1
    // and 1.
    ScaleNearestThreaded(doubled.bytes.data(), two.bytes.data(), 0, 0, 1, 0, 2, 1, 4, 1);
    uint32_t want[] = {0xFF0000AA, 0xFF0000AA, 0xFF0000BB, 0xFF0000BB};
    for (int x = 0; x < 4; ++x) EXPECT_EQ(doubled.Get(x, 0), want[x]) << x;
}

TEST(Scalers, NearestOutsideTheSourceIsZero) {
    Image src(2, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) src.Set(x, y, 0xFFFFFFFF);
    Image dst(4, 4);
    // The non-zero fill proves that the scaler writes the zeros itself and does not merely skip
    // pixels outside the source.
    std::fill(dst.bytes.begin(), dst.bytes.end(), 0x55);
    // The rectangle starts one pixel left of and above the image.
    ScaleNearestThreaded(dst.bytes.data(), src.bytes.data(), -1, -1, 2, 2, 2, 2, 4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Destination x stands for source x - 1, so only 1 and 2 land on the two source
            // columns; rows work likewise.
            bool inside = x >= 1 && x <= 2 && y >= 1 && y <= 2;
            EXPECT_EQ(dst.Get(x, y), inside ? 0xFFFFFFFFu : 0u) << x << "," << y;
        }
    }
    // Wholly outside: everything zero.
    ScaleNearestThreaded(dst.bytes.data(), src.bytes.data(), 10, 10, 13, 13, 2, 2, 4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(dst.Get(x, y), 0u);
}

TEST(Scalers, BilinearTwoToThreeWeightsTheMiddleByTheSharpenedHalf) {
    Image src(2, 1);
    src.Set(0, 0, 0xFF000000);
    src.Set(1, 0, 0xFF0000C8);  // blue 200
    for (int variant = 0; variant < 2; ++variant) {
        Image dst(3, 1);
        if (variant == 0) {
            // 300 by 100 is three pixels by one. The rectangle runs from column 0 to column 1, so
            // the three samples fall at 0, 0.5 and 1, and the outer two must be exact copies.
            ScaleBilinearThreaded(dst.bytes.data(), src.bytes.data(), 0, 0, 100, 0, 2, 1, 300, 100);
        } else {
            ScaleBilinearSharp(dst.bytes.data(), src.bytes.data(), 0, 0, 100, 0, 2, 1, 300, 100);
        }
        EXPECT_EQ(dst.Get(0, 0), src.Get(0, 0)) << variant;
        EXPECT_EQ(dst.Get(2, 0), src.Get(1, 0)) << variant;
        // fx = sharpen[128] = 128: blue (0 * 128 + 200 * 128) / 256 = 100.
        EXPECT_EQ(dst.Get(1, 0), 0xFF000064u) << variant;
    }
}

TEST(Scalers, BilinearOnePixelDestinationSamplesTheFirstPixel) {
    Image src(3, 3);
    src.Set(0, 0, 0xFF112233);
    // A white centre would show up if the single pixel were sampled from the middle of the
    // rectangle instead of its first corner.
    src.Set(1, 1, 0xFFFFFFFF);
    Image a(1, 1), b(1, 1);
    ScaleBilinearThreaded(a.bytes.data(), src.bytes.data(), 0, 0, 200, 200, 3, 3, 100, 100);
    ScaleBilinearSharp(b.bytes.data(), src.bytes.data(), 0, 0, 200, 200, 3, 3, 100, 100);
    EXPECT_EQ(a.Get(0, 0), 0xFF112233u);
    EXPECT_EQ(b.Get(0, 0), 0xFF112233u);
}

TEST(Scalers, BilinearVerticalHalfWeightInBothScalers) {
    // One row blended vertically: fy = 128 between 255 and 0 per channel.
    Image src(1, 2);
    src.Set(0, 0, 0xFFFFFFFF);
    src.Set(0, 1, 0x00000000);
    Image threaded(1, 3), sharp(1, 3);
    ScaleBilinearThreaded(threaded.bytes.data(), src.bytes.data(), 0, 0, 0, 100, 1, 2, 100, 300);
    ScaleBilinearSharp(sharp.bytes.data(), src.bytes.data(), 0, 0, 0, 100, 1, 2, 100, 300);
    // Threaded: (255 * 256 * 128) >> 16 = 127. Sharp: (255 * 128) >> 8 = 127.
    EXPECT_EQ(threaded.Get(0, 1), 0x7F7F7F7Fu);
    EXPECT_EQ(sharp.Get(0, 1), 0x7F7F7F7Fu);
    EXPECT_EQ(threaded.Get(0, 2), 0u);
}

// Halfway both ways between two white and two transparent black pixels the
// threaded scaler keeps the rows in 16 bits, 2 * ((255 * 128 * 128) >> 16) =
// 126, while the single-threaded one rounds each row to 8 bits first,
// (127 * 128 + 127 * 128) >> 8 = 127.
TEST(Scalers, ThreadedAndSharpBilinearRoundDifferently) {
    Image src(2, 2);
    src.Set(0, 0, 0xFFFFFFFF);
    src.Set(1, 1, 0xFFFFFFFF);
    Image threaded(3, 3), sharp(3, 3), presentation(3, 3);
    ScaleBilinearThreaded(threaded.bytes.data(), src.bytes.data(), 0, 0, 100, 100, 2, 2, 300, 300);
    ScaleBilinearSharp(sharp.bytes.data(), src.bytes.data(), 0, 0, 100, 100, 2, 2, 300, 300);
    ScaleBilinearSharp(presentation.bytes.data(), src.bytes.data(), 0, 0, 100, 100, 2, 2, 300, 300,
                       SharpScaler::Presentation);
    EXPECT_EQ(threaded.Get(1, 1), 0x7E7E7E7Eu);
    EXPECT_EQ(sharp.Get(1, 1), 0x7F7F7F7Fu);
    // Comparing the buffers also covers the spare row and the trailing bytes.
    EXPECT_EQ(presentation.bytes, sharp.bytes);
    // Everywhere else the two agree: the edges interpolate along one axis only.
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            if (x == 1 && y == 1) continue;
            EXPECT_EQ(threaded.Get(x, y), sharp.Get(x, y)) << x << "," << y;
        }
    }
}

TEST(Scalers, BandsOfAHookedRunnerGiveTheSameImage) {
    Image src(5, 7);
    // The largest value is 4 * 40 + 6 * 3 = 178, so blue never carries into green, and each source
    // pixel is different.
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 5; ++x) src.Set(x, y, 0xFF000000u | static_cast<uint32_t>(x * 40 + y * 3));
    Image one(9, 13), four(9, 13);
    ScaleBilinearThreaded(one.bytes.data(), src.bytes.data(), 0, 0, 400, 600, 5, 7, 900, 1300);
    // Static because a lambda with captures could not become a plain function pointer; it is reset
    // below in case the test is repeated in one process.
    static int calls;
    calls = 0;
    g_scaleBandCount = 4;
    g_scaleBandRunner = [](int code, const ScaleBand* bands, int count) {
        ++calls;
        // Bands run last to first, so a band that relied on an earlier one would change the image.
        for (int k = count - 1; k >= 0; --k) {
            if (code == 21) RunScaleBilinearRows(bands[k]); else RunScaleNearestRows(bands[k]);
        }
    };
    ScaleBilinearThreaded(four.bytes.data(), src.bytes.data(), 0, 0, 400, 600, 5, 7, 900, 1300);
    g_scaleBandRunner = nullptr;
    g_scaleBandCount = 1;
    // Without this check, a hook that was never called would still let the image comparison pass.
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(one.bytes, four.bytes);
}

}  // namespace
