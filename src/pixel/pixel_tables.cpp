// The lookup tables: products, opacity scaling, clamps and alpha ratios as
// constant data, the sixteen mode tables of the blend modes on first use.
#include "pixel/pixel_tables.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include "pixel/blend_modes.h"
#include "pixel/pixel_math.h"

namespace {

// The 511 entries cover the sum of two bytes, 0..510, or a difference moved up by 255. Index 300
// gives 255 in the add form and 45 in the subtract form.
constexpr std::array<uint8_t, 511> MakeClampTable(bool subtract) {
    std::array<uint8_t, 511> t{};
    for (int i = 0; i < 511; ++i) {
        t[i] = static_cast<uint8_t>(subtract ? (i > 255 ? i - 255 : 0) : (i < 255 ? i : 255));
    }
    return t;
}

constexpr std::array<std::array<uint16_t, 256>, 256> MakeAlphaRatioTable() {
    std::array<std::array<uint16_t, 256>, 256> t{};
    // Starting at 1 avoids a division by zero and leaves row 0 as the initialiser's zeros. The
    // largest entry, 256 * 255 / 1 = 65280, still fits 16 bits.
    for (int c = 1; c < 256; ++c) {
        for (int k = 0; k < 256; ++k) t[c][k] = static_cast<uint16_t>(256 * k / c);
    }
    return t;
}

}  // namespace

constinit const ScaleTable g_productTable = MakeScaleTable(255);
constinit const ScaleTable g_opacityScaleTable = MakeScaleTable(256);
constinit const std::array<uint8_t, 511> g_addClampTable = MakeClampTable(false);
constinit const std::array<uint8_t, 511> g_subClampTable = MakeClampTable(true);
constinit const std::array<std::array<uint16_t, 256>, 256> g_alphaRatioTable = MakeAlphaRatioTable();
// One MiB of zeroed static storage; a table's bytes mean nothing until its flag is set.
uint8_t g_blendLuts[kBlendLutCount][65536];
std::atomic<bool> g_blendLutBuilt[kBlendLutCount];
int32_t g_transitionWeights[256];

void BuildProductTables() {}

namespace {

// The weight t is cut to an integer first, then the shift rounds the product toward minus
// infinity. s = 128 returns d unchanged. For s = 255 and d = 0, root is 16, t is 4096 and the
// result is 4096 * 127 >> 15 = 15.
int SoftLight(int s, int d) {
    const double root = std::sqrt(static_cast<double>(256 - d));
    if (s < 128) {
        const int64_t t = static_cast<int64_t>(16384.0 - root);
        return pixel::Clamp255(d + ((t * (s - 128)) >> 15));
    }
    if (d <= 32) {
        const int64_t t = static_cast<int64_t>(16384.0 - root * (768 - 8 * d));
        return pixel::Clamp255(d + ((t * (s - 128)) >> 15));
    }
    const int64_t t = static_cast<int64_t>(16384.0 - root);
    return pixel::Clamp255(d + ((t * (s - 128)) >> 16));
}

int VividLight(int s, int d) {
    // The tests for 0 and 255 keep both divisors, 2 * s and 510 - 2 * s, from being 0. For s = 64,
    // d = 200 the result is 255 * 73 / 128 = 145.
    if (s == 0) return 0;
    if (s < 128) {
        const int v = 255 * (d + 2 * s - 255) / (2 * s);
        return v < 0 ? 0 : v;
    }
    if (s == 255) return 255;
    const int v = 255 * d / (510 - 2 * s);
    return v > 255 ? 255 : v;
}

}  // namespace

uint8_t BlendModeFormula(int mode, int s, int d) {
    using pixel::Clamp255;
    int v = 0;
    switch (mode) {
        case 0: v = s; break;
        case 1: v = Clamp255(d + s); break;
        case 2: v = Clamp255(s - d); break;
        case 3: v = s * d / 255; break;
        case 4: v = d == 0 ? (s > 0 ? 255 : 0) : Clamp255(255 * s / d); break;
        case 5: v = s + d - s * d / 255; break;
        case 6: v = s > d ? s : d; break;
        case 7: v = s < d ? s : d; break;
        case 8: v = std::abs(s - d); break;
        case 9: v = s + d - 2 * (s * d / 255); break;
        // Mode 14 is this formula with s and d exchanged. For d = 200, s = 100 it gives 143 +
        // 11200 / 255 = 186.
        case 10:
            v = d < 128 ? 2 * s * d / 255 : d == 128 ? s : 2 * d - 257 + s * (512 - 2 * d) / 255;
            break;
        case 11: v = Clamp255(256 * d / (256 - s)); break;
        case 12: v = Clamp255(255 - 256 * (255 - d) / (s + 1)); break;
        case 13: v = Clamp255(s + d - 255); break;
        case 14:
            v = s < 128 ? 2 * s * d / 255 : s == 128 ? d : 2 * s - 257 + d * (512 - 2 * s) / 255;
            break;
        case 15: v = SoftLight(s, d); break;
        case 16: v = VividLight(s, d); break;
        case 17: v = Clamp255(2 * s + d - 256); break;
        case 18: v = s < 128 ? (d < 2 * s ? d : 2 * s) : (d > 2 * s - 255 ? d : 2 * s - 255); break;
        default: v = s; break;
    }
    return static_cast<uint8_t>(v);
}

const uint8_t* BuildBlendLut(int mode) {
    static std::once_flag built[kBlendLutCount];
    // Threads that arrive during the build wait here, so the table is complete when the call
    // returns. The mode must be 3..18, since mode - 3 is used as an index unchecked.
    std::call_once(built[mode - 3], [mode] {
        uint8_t* t = g_blendLuts[mode - 3];
        for (int s = 0; s < 256; ++s) {
            for (int d = 0; d < 256; ++d) t[s * 256 + d] = BlendModeFormula(mode, s, d);
        }
        // Set after the last byte: the release pairs with the acquire load in BlendLut, so a
        // reader that sees true also sees the whole table.
        g_blendLutBuilt[mode - 3].store(true, std::memory_order_release);
    });
    return g_blendLuts[mode - 3];
}
