// The resamplers and the rotation on small images whose results are worked
// out by hand from the fixed-point rules, and the guards that keep small
// destinations inside their sources (run under the sanitizers, a read
// outside the exact-size buffers fails).
#include <gtest/gtest.h>

#include <vector>

#include "pixel/resample.h"
#include "pixel/rotate.h"
#include "pixel/scalers.h"

namespace {

// Exactly w x h pixels: any read past them is caught.
struct Pixels {
    int w, h;
    std::vector<uint32_t> p;
    Pixels(int width, int height, uint32_t fill = 0) : w(width), h(height), p(static_cast<size_t>(width) * height, fill) {}
    uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(p.data()); }
    uint32_t& At(int x, int y) { return p[static_cast<size_t>(y) * w + x]; }
};
uint32_t Grey(uint32_t v) { return v * 0x01010101u; }

TEST(Resample, CubicTableFollowsTheKernel) {
    const int32_t* k = CubicWeights();
    struct Case { int at, want; } cases[] = {{0, 256}, {128, 160}, {256, 0}, {384, -32}, {512, 0}};
    for (const Case& c : cases) EXPECT_EQ(k[c.at], c.want) << c.at;
}

TEST(Resample, BicubicSamplesAndLeavesOutTapsPastTheImage) {
    Pixels src(2, 1);
    src.At(0, 0) = Grey(0);
    src.At(1, 0) = Grey(200);
    Pixels out(4, 1, 0xDEADBEEF);
    ResizeBicubic(out.Bytes(), src.Bytes(), 0, 0, 1, 0, 2, 1, 4, 1);
    // Positions 0, 1/2, 1, 3/2: the taps right of the last pixel are left
    // out and the rest renormalised (-32 * 0 + 160 * 200) / 128.
    EXPECT_EQ(out.p, (std::vector<uint32_t>{Grey(0), Grey(100), Grey(200), Grey(250)}));

    // Left of a row's first pixel the tap is the previous row's last one:
    // (-32 * 0 + 160 * 100 + 160 * 100) / 288, not 100 as a clamped or
    // skipped tap would give.
    Pixels rows(2, 2, Grey(100));
    rows.At(1, 0) = Grey(0);
    Pixels sampled(4, 2, 0xDEADBEEF);
    ResizeBicubic(sampled.Bytes(), rows.Bytes(), 0, 0, 1, 1, 2, 2, 4, 2);
    EXPECT_EQ(sampled.At(1, 1), Grey(111));

    // A flat image stays flat at every edge, and what maps outside is 0.
    Pixels flat(5, 4, Grey(90));
    Pixels big(9, 7, 0xDEADBEEF);
    ResizeBicubic(big.Bytes(), flat.Bytes(), 0, 0, 4, 3, 5, 4, 9, 7);
    for (uint32_t v : big.p) EXPECT_EQ(v, Grey(90));
    Pixels shifted(4, 4, 0xDEADBEEF);
    ResizeBicubic(shifted.Bytes(), flat.Bytes(), -2, 2, 1, 5, 5, 4, 4, 4);
    EXPECT_EQ(shifted.At(0, 0), 0u);   // left of the image
    EXPECT_EQ(shifted.At(3, 3), 0u);   // below it
    EXPECT_EQ(shifted.At(3, 0), Grey(90));
}

TEST(Resample, LanczosAtTheSameSizeAndItsAlphaRule) {
    Pixels src(4, 3, Grey(100));
    src.At(0, 0) = 0xFF0A0100;  // alpha 255, red 10, green 1, blue 0
    src.At(1, 0) = 0xFE000000;
    src.At(2, 0) = 0xFD000000;
    Pixels out(4, 3);
    ASSERT_EQ(ResizeLanczos2(out.Bytes(), src.Bytes(), 4, 3, 4, 3), 0);
    // One tap of 65536 over the divisor 65537 in each pass: a non-zero byte
    // loses one per pass, and alpha above 252 after a pass is 255.
    EXPECT_EQ(out.At(0, 0), 0xFF080000u);
    EXPECT_EQ(out.At(1, 0), 0xFF000000u);  // 254, 253 -> 255, 254 -> 255
    EXPECT_EQ(out.At(2, 0), 0xFB000000u);  // 253, 252, 251
    EXPECT_EQ(out.At(3, 2), Grey(98));

    // An enlargement interpolates between the source pixels.
    Pixels two(2, 1, Grey(200));
    Pixels wide(8, 1);
    ASSERT_EQ(ResizeLanczos2(wide.Bytes(), two.Bytes(), 2, 1, 8, 1), 0);
    for (uint32_t v : wide.p) EXPECT_GE(v & 0xFF, 190u);
}

TEST(Resample, LanczosSmallDestinationsStayInsideTheSource) {
    struct Case { int sw, sh, w, h; } cases[] = {
        {100, 1, 2, 1}, {3, 3, 2, 2}, {7, 5, 1, 1}, {1, 1, 1, 1}, {2, 9, 1, 3}, {1, 1, 5, 2}, {64, 64, 3, 1},
    };
    for (const Case& c : cases) {
        Pixels src(c.sw, c.sh, Grey(120));
        Pixels out(c.w, c.h, 0xDEADBEEF);
        ASSERT_EQ(ResizeLanczos2(out.Bytes(), src.Bytes(), c.sw, c.sh, c.w, c.h), 0);
        // Mirrored taps read the flat image only: nothing from outside it.
        for (uint32_t v : out.p) {
            EXPECT_GE(v & 0xFF, 117u) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
            EXPECT_LE(v & 0xFF, 120u) << c.sw << "x" << c.sh << " to " << c.w << "x" << c.h;
        }
    }
}

TEST(Resample, SupersampledAveragesFourBilinearSamples) {
    // A layer buffer (spare row and bytes) of 2 x 2.
    std::vector<uint8_t> src(2 * 4 * 3 + 4, 0);
    const uint8_t values[4] = {0, 100, 200, 40};
    for (int i = 0; i < 4; ++i) std::fill_n(&src[i * 4], 4, values[i]);
    Pixels out(2, 2, 0xDEADBEEF);
    ResizeSupersampled(out.Bytes(), src.data(), 0, 0, 100, 100, 2, 2, 200, 200);
    // Pixel (0, 0): avg(avg(0, 100), avg(50, 85)) = avg(50, 68).
    EXPECT_EQ(out.At(0, 0), Grey(59));
    EXPECT_EQ(out.At(1, 0), Grey(102));
    // A rectangle left of the image gives 0 where it maps outside.
    Pixels shifted(2, 2, 0xDEADBEEF);
    ResizeSupersampled(shifted.Bytes(), src.data(), -200, 0, -100, 100, 2, 2, 200, 200);
    for (uint32_t v : shifted.p) EXPECT_EQ(v, 0u);
}

// --- rotation ------------------------------------------------------------------------

Pixels Numbered(int w, int h) {
    Pixels p(w, h);
    for (int i = 0; i < w * h; ++i) p.p[i] = 0xFF000000u | static_cast<uint32_t>(i + 1);
    return p;
}

using Rotator = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);

TEST(Rotate, StraightAnglesCopyOrReverse) {
    const Rotator all[] = {RotateNearestFilled, RotateNearestSpans, RotateBilinearPixels};
    Pixels src = Numbered(5, 3);
    for (Rotator rotate : all) {
        for (int angle : {0, 360, -360, 720}) {
            Pixels out(5, 3, 0xDEADBEEF);
            rotate(out.Bytes(), src.Bytes(), 5, 3, angle);
            EXPECT_EQ(out.p, src.p) << angle;
        }
        for (int angle : {180, -180, 540}) {
            Pixels out(5, 3, 0xDEADBEEF);
            rotate(out.Bytes(), src.Bytes(), 5, 3, angle);
            for (int i = 0; i < 15; ++i) EXPECT_EQ(out.p[i], src.p[14 - i]) << angle;
        }
    }
}

TEST(Rotate, QuarterTurnOfAFourByFour) {
    Pixels src = Numbered(4, 4);
    const Rotator all[] = {RotateNearestFilled, RotateNearestSpans, RotateBilinearPixels};
    for (Rotator rotate : all) {
        Pixels out(4, 4, 0xDEADBEEF);
        rotate(out.Bytes(), src.Bytes(), 4, 4, 90);
        // Row 0 samples outside; (x, y) takes source (4 - y, x).
        for (int x = 0; x < 4; ++x) EXPECT_EQ(out.At(x, 0), 0u) << x;
        for (int y = 1; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(out.At(x, y), src.At(4 - y, x)) << x << "," << y;
    }
}

TEST(Rotate, NegativeAnglesTurnLikeTheirPositiveEquivalents) {
    Pixels src = Numbered(7, 5);
    const Rotator all[] = {RotateNearestFilled, RotateNearestSpans, RotateBilinearPixels};
    for (Rotator rotate : all) {
        for (int angle : {-90, -30, -135, -271, -359}) {
            Pixels negative(7, 5, 0x11111111), positive(7, 5, 0x11111111);
            rotate(negative.Bytes(), src.Bytes(), 7, 5, angle);
            rotate(positive.Bytes(), src.Bytes(), 7, 5, angle + 720);
            EXPECT_EQ(negative.p, positive.p) << angle;
        }
    }
    EXPECT_EQ(NormalisedAngle(-90), 270);
    EXPECT_EQ(NormalisedAngle(-720), 0);
    EXPECT_EQ(NormalisedAngle(725), 5);
}

TEST(Rotate, GeneralAnglesSampleOnlyInsideAndSpansKeepTheRest) {
    Pixels src = Numbered(9, 6);
    for (int angle : {1, 30, 45, 89, 91, 135, 179, 181, 225, 269, 271, 315, 359}) {
        Pixels filled(9, 6, 0xDEADBEEF), spans(9, 6, 0xDEADBEEF), bilinear(9, 6, 0xDEADBEEF);
        RotateNearestFilled(filled.Bytes(), src.Bytes(), 9, 6, angle);
        RotateNearestSpans(spans.Bytes(), src.Bytes(), 9, 6, angle);
        RotateBilinearPixels(bilinear.Bytes(), src.Bytes(), 9, 6, angle);
        int kept = 0;
        for (int i = 0; i < 54; ++i) {
            // Every pixel is a source pixel or cleared; the span rotation
            // writes source pixels and leaves the rest as it was.
            EXPECT_TRUE(filled.p[i] == 0 || (filled.p[i] >> 24) == 0xFF) << angle;
            EXPECT_TRUE(bilinear.p[i] == 0 || (bilinear.p[i] >> 24) == 0xFF) << angle;
            EXPECT_NE(filled.p[i], 0xDEADBEEFu);
            if (spans.p[i] == 0xDEADBEEFu) ++kept;
            else EXPECT_EQ(spans.p[i] >> 24, 0xFFu);
        }
        EXPECT_GT(kept, 0) << angle;
    }
    // The centre pixel turns onto itself.
    Pixels out(9, 6);
    RotateNearestFilled(out.Bytes(), src.Bytes(), 9, 6, 30);
    EXPECT_EQ(out.At(4, 3), src.At(4, 3));
}

}  // namespace
