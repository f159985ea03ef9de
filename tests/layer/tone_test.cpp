#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/types/cg_record.h"
#include "layer/layer_buffer.h"
#include "layer/tone.h"

namespace {

using Pixels = std::vector<uint8_t>;

uint32_t PixelAt(const Pixels& p, size_t i) {
    return static_cast<uint32_t>(p[i * 4]) | (static_cast<uint32_t>(p[i * 4 + 1]) << 8) |
           (static_cast<uint32_t>(p[i * 4 + 2]) << 16) | (static_cast<uint32_t>(p[i * 4 + 3]) << 24);
}

// The tone of one channel value as the formula gives it, before the byte
// store, so that a result outside 0..255 shows.
int ToneOf(int channel, int v) {
    int up = std::max(0, channel - 128), down = std::max(0, 128 - channel);
    return v + ((((255 - v) * up) >> 7) - ((v * down) >> 7));
}

// Saturation of one pixel by the formula, in ints (no byte wrap).
void SaturationOf(int s, const int in[3], int out[3]) {
    int grey = (in[0] + in[1] + in[2]) / 3;
    if (s < 128) {
        for (int c = 0; c < 3; ++c) out[c] = in[c] + (((grey - in[c]) * (128 - s)) >> 7);
        return;
    }
    int m = s - 128, t = m;
    for (int c = 0; c < 3; ++c) {
        int d = in[c] - grey;
        int cand = in[c] + ((m * d) >> 7);
        if (cand > 255) t = std::min(t, ((255 - in[c]) << 7) / d);
        else if (cand < 0) t = std::min(t, (in[c] * -128) / d);
    }
    for (int c = 0; c < 3; ++c) out[c] = in[c] + ((t * (in[c] - grey)) >> 7);
}

}  // namespace

// Every tone channel against every channel value: the formula, and the
// result never leaves a byte.
TEST(Tone, EveryChannelSettingOverEveryValue) {
    Pixels src(256 * 4), dst(256 * 4);
    for (int v = 0; v < 256; ++v) {
        src[v * 4 + 0] = static_cast<uint8_t>(v);
        src[v * 4 + 1] = static_cast<uint8_t>(255 - v);
        src[v * 4 + 2] = static_cast<uint8_t>(v ^ 0x5A);
        src[v * 4 + 3] = static_cast<uint8_t>(v * 7);
    }
    for (int k = 0; k < 256; ++k) {
        // Each channel gets a different setting to catch mixed-up channels.
        int kr = k, kg = 255 - k, kb = (k * 3) & 0xFF;
        uint32_t tone = static_cast<uint32_t>(kr << 16 | kg << 8 | kb);
        ApplyTone(dst.data(), src.data(), 0, 0, 255, 0, 256, 1, 256, 1, tone);
        for (int v = 0; v < 256; ++v) {
            const int chans[3] = {kb, kg, kr};
            for (int c = 0; c < 3; ++c) {
                int expected = ToneOf(chans[c], src[v * 4 + c]);
                ASSERT_GE(expected, 0);
                ASSERT_LE(expected, 255);
                ASSERT_EQ(dst[v * 4 + c], expected) << "tone " << std::hex << tone << " v " << v << " c " << c;
            }
            ASSERT_EQ(dst[v * 4 + 3], src[v * 4 + 3]);
        }
    }
}

TEST(Tone, Examples) {
    Pixels src(256 * 4), dst(256 * 4);
    for (int v = 0; v < 256; ++v) std::memset(&src[v * 4], v, 4);
    ApplyTone(dst.data(), src.data(), 0, 0, 255, 0, 256, 1, 256, 1, 0x808080);
    EXPECT_EQ(dst, src);
    ApplyTone(dst.data(), src.data(), 0, 0, 255, 0, 256, 1, 256, 1, 0x000000);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(PixelAt(dst, v), static_cast<uint32_t>(v) << 24);
    ApplyTone(dst.data(), src.data(), 0, 0, 255, 0, 256, 1, 256, 1, 0xFF0000);
    // Red is raised towards white; green and blue (channels of 0) go to black.
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(dst[v * 4 + 0], 0);
        EXPECT_EQ(dst[v * 4 + 1], 0);
        EXPECT_GE(dst[v * 4 + 2], 253);
        EXPECT_GE(dst[v * 4 + 2], v);
        EXPECT_EQ(dst[v * 4 + 3], v);
    }
}

TEST(Tone, RectangleStartsAtDestinationOrigin) {
    // Source 16 x 24, each pixel numbered; rectangle (10, 20)-(12, 21) into a
    // 3 x 2 destination.
    Pixels src(16 * 24 * 4), dst(3 * 2 * 4, 0xEE);
    for (int i = 0; i < 16 * 24; ++i) {
        src[i * 4] = static_cast<uint8_t>(i);
        src[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
    }
    ApplyTone(dst.data(), src.data(), 10, 20, 12, 21, 16, 24, 3, 2, 0x808080);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(PixelAt(dst, y * 3 + x), PixelAt(src, (20 + y) * 16 + 10 + x)) << x << "," << y;
    ApplySaturation(dst.data(), src.data(), 10, 20, 12, 21, 16, 24, 3, 2, 0);
    EXPECT_EQ(dst[3], src[(20 * 16 + 10) * 4 + 3]);
    // A rectangle reaching past either image writes nothing outside it.
    Pixels small(2 * 2 * 4, 0x11);
    small.resize(small.size() + 16, 0x77);  // guard bytes
    ApplyTone(small.data(), src.data(), 14, 22, 40, 40, 16, 24, 2, 2, 0x000000);
    for (size_t i = 16; i < small.size(); ++i) EXPECT_EQ(small[i], 0x77) << i;
}

TEST(Saturation, Examples) {
    Pixels px = {30, 60, 90, 200}, out(4);
    ApplySaturation(out.data(), px.data(), 0, 0, 0, 0, 1, 1, 1, 1, 0);
    EXPECT_EQ(out, (Pixels{60, 60, 60, 200}));
    ApplySaturation(out.data(), px.data(), 0, 0, 0, 0, 1, 1, 1, 1, 128);
    EXPECT_EQ(out, px);
    // Near the limit: red is held at the top and the others keep their ratio
    // to the grey (120): differences -110, -20, 130 scaled by the same 4/128.
    px = {10, 100, 250, 9};
    ApplySaturation(out.data(), px.data(), 0, 0, 0, 0, 1, 1, 1, 1, 256);
    EXPECT_EQ(out, (Pixels{6, 99, 254, 9}));
}

// Every setting 0..256 over a grid of colours against the formula; every
// result stays inside a byte.
TEST(Saturation, EverySettingOverAColourGrid) {
    std::vector<int> levels;
    for (int v = 0; v < 256; v += 15) levels.push_back(v);
    levels.push_back(255);
    Pixels src;
    for (int b : levels)
        for (int g : levels)
            for (int r : levels) src.insert(src.end(), {uint8_t(b), uint8_t(g), uint8_t(r), uint8_t(b ^ r)});
    const int32_t n = static_cast<int32_t>(src.size() / 4);
    Pixels dst(src.size());
    for (int s = 0; s <= 256; ++s) {
        ApplySaturation(dst.data(), src.data(), 0, 0, n - 1, 0, n, 1, n, 1, s);
        int wrong = 0, outside = 0, firstWrong = -1;
        for (int i = 0; i < n; ++i) {
            const int in[3] = {src[i * 4], src[i * 4 + 1], src[i * 4 + 2]};
            int want[3];
            SaturationOf(s, in, want);
            bool ok = dst[i * 4 + 3] == src[i * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                outside += want[c] < 0 || want[c] > 255;
                ok = ok && dst[i * 4 + c] == want[c];
            }
            if (!ok && wrong++ == 0) firstWrong = i;
        }
        ASSERT_EQ(outside, 0) << "s " << s;
        ASSERT_EQ(wrong, 0) << "s " << s << " first pixel " << firstWrong;
    }
}

// Full saturation, where the limits bite, over every blue and green value and
// every third red value (the grid above covers the other settings).
TEST(Saturation, FullSaturationOverAllBlueGreen) {
    constexpr int32_t kRow = 65536;
    Pixels src(kRow * 4), dst(kRow * 4);
    for (int r = 0; r < 256; r += 3) {
        for (int i = 0; i < kRow; ++i) {
            src[i * 4] = static_cast<uint8_t>(i);
            src[i * 4 + 1] = static_cast<uint8_t>(i >> 8);
            src[i * 4 + 2] = static_cast<uint8_t>(r);
            src[i * 4 + 3] = 0x42;
        }
        int wrong = 0;
        ApplySaturation(dst.data(), src.data(), 0, 0, kRow - 1, 0, kRow, 1, kRow, 1, 256);
        for (int i = 0; i < kRow; ++i) {
            const int in[3] = {src[i * 4], src[i * 4 + 1], r};
            int want[3];
            SaturationOf(256, in, want);
            for (int c = 0; c < 3; ++c) wrong += want[c] < 0 || want[c] > 255 || dst[i * 4 + c] != want[c];
        }
        ASSERT_EQ(wrong, 0) << "full saturation, red " << r;
    }
}

TEST(ToneCache, DerivedFromTheImageEachTime) {
    CGRecord cg{};
    cg.mWidth = cg.mHeight = 2;
    ASSERT_TRUE(ReallocCGBuffer(cg.mImage, 2, 2));
    const uint8_t pixels[16] = {30, 60, 90, 255, 0, 0, 0, 0, 200, 100, 50, 128, 255, 255, 255, 255};
    std::memcpy(cg.mImage, pixels, 16);
    cg.mPixels = cg.mImage;
    cg.mTone = 0x808080;
    cg.mSaturation = 128;
    ASSERT_EQ(UpdateToneCache(&cg), 0);
    EXPECT_EQ(cg.mPixels, cg.mImage);
    EXPECT_EQ(cg.mToneCache, nullptr);

    cg.mTone = 0x4080C0;
    cg.mSaturation = 0;
    ASSERT_EQ(UpdateToneCache(&cg), 0);
    ASSERT_NE(cg.mToneCache, nullptr);
    EXPECT_EQ(cg.mPixels, cg.mToneCache);
    Pixels first(cg.mToneCache, cg.mToneCache + 16);
    ASSERT_EQ(UpdateToneCache(&cg), 0);  // composed again: the same, not toned twice
    EXPECT_EQ(Pixels(cg.mToneCache, cg.mToneCache + 16), first);
    EXPECT_EQ(0, std::memcmp(cg.mImage, pixels, 16));
    // Tone then saturation, as two steps.
    Pixels toned(16), both(16);
    ApplyTone(toned.data(), pixels, 0, 0, 1, 1, 2, 2, 2, 2, 0x4080C0);
    ApplySaturation(both.data(), toned.data(), 0, 0, 1, 1, 2, 2, 2, 2, 0);
    EXPECT_EQ(first, both);

    // A stored saturation beyond the range is used as its nearest end.
    cg.mTone = 0x808080;
    cg.mSaturation = 300;
    ASSERT_EQ(UpdateToneCache(&cg), 0);
    Pixels capped(16);
    ApplySaturation(capped.data(), pixels, 0, 0, 1, 1, 2, 2, 2, 2, 256);
    EXPECT_EQ(Pixels(cg.mPixels, cg.mPixels + 16), capped);
    cg.mSaturation = -40;
    ASSERT_EQ(UpdateToneCache(&cg), 0);
    ApplySaturation(capped.data(), pixels, 0, 0, 1, 1, 2, 2, 2, 2, 0);
    EXPECT_EQ(Pixels(cg.mPixels, cg.mPixels + 16), capped);
    FreeCGPixels(&cg);
}
