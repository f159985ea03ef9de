// The lookup tables: the constant ones against their definitions over their
// whole domain, and the mode tables built on first use from many threads at
// once.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"

namespace {

// Truncation toward zero written out: the magnitude divided, the sign put back.
int Truncated(int numerator, int divisor) {
    const int q = (numerator < 0 ? -numerator : numerator) / divisor;
    return numerator < 0 ? -q : q;
}

TEST(PixelTablesTest, ConstantTablesMatchTheirDefinitions) {
    for (int c = 0; c <= 256; ++c) {
        for (int j = 0; j < 512; ++j) {
            ASSERT_EQ(g_productTable[c][j], Truncated(c * (j - 255), 255)) << c << " " << j;
            ASSERT_EQ(g_opacityScaleTable[c][j], Truncated(c * (j - 255), 256)) << c << " " << j;
        }
    }
    // The product of two bytes is floor(a * b / 255).
    EXPECT_EQ(g_productTable[255][255 + 255], 255);
    EXPECT_EQ(g_productTable[128][128 + 255], 64);
    for (int i = 0; i < 511; ++i) {
        ASSERT_EQ(g_addClampTable[i], std::min(i, 255)) << i;
        ASSERT_EQ(g_subClampTable[i], std::max(0, i - 255)) << i;
    }
    for (int k = 0; k < 256; ++k) ASSERT_EQ(g_alphaRatioTable[0][k], 0) << k;
    for (int c = 1; c < 256; ++c) {
        for (int k = 0; k < 256; ++k) {
            const int r = g_alphaRatioTable[c][k];
            // floor(256 k / c): r c <= 256 k < (r + 1) c.
            ASSERT_TRUE(r * c <= 256 * k && 256 * k < (r + 1) * c) << c << " " << k;
        }
    }
}

TEST(PixelTablesTest, ModeTablesBuiltOnFirstUseFromManyThreads) {
    // Each thread asks for the modes in its own order, so first uses race.
    constexpr int kThreads = 8;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kBlendLutCount; ++i) {
                const int mode = 3 + (i * 5 + t) % kBlendLutCount;
                const uint8_t* lut = BlendLut(mode);
                for (int s = 0; s < 256; ++s) {
                    for (int d = 0; d < 256; ++d) wrong[t] += lut[s * 256 + d] != BlendModeFormula(mode, s, d);
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    for (int mode = 3; mode < kBlendModeCount; ++mode) EXPECT_TRUE(g_blendLutBuilt[mode - 3].load()) << mode;
}

}  // namespace
