// Lookup tables of the pixel routines. The arithmetic tables are constant
// data the compiler builds; each blend mode's table is built the first time a
// row of that mode asks for it, so start-up builds none of them.
// g_transitionWeights alone is rewritten by composition for each layer drawn
// through a rule layer, while no blend job runs.
//
// Start-up order: InstallRowKernels, BuildProductTables, BuildBlendTables.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

using ScaleTable = std::array<std::array<int16_t, 512>, 257>;
// Row c column j holds (c * (j - 255)) / divisor truncated toward zero.
constexpr ScaleTable MakeScaleTable(int divisor) {
    ScaleTable t{};
    for (int c = 0; c <= 256; ++c) {
        for (int j = 0; j < 512; ++j) t[c][j] = static_cast<int16_t>((c * (j - 255)) / divisor);
    }
    return t;
}

// P(a, b) = g_productTable[a][b + 255] = floor(a * b / 255) for a, b in 0..255;
// row c column j holds (c * (j - 255)) / 255 truncated toward zero.
extern const ScaleTable g_productTable;
// Row o column j: (o * (j - 255)) / 256 truncated toward zero.
extern const ScaleTable g_opacityScaleTable;
// min(i, 255) read at d + s; max(0, i - 255) read at s - d + 255.
extern const std::array<uint8_t, 511> g_addClampTable;
extern const std::array<uint8_t, 511> g_subClampTable;
// Row c entry k = floor(256 * k / c) for c = 1..255; row 0 all zero.
extern const std::array<std::array<uint16_t, 256>, 256> g_alphaRatioTable;
// The mode tables of blend modes 3..18, T[s][d] at s * 256 + d; a table is
// valid once its g_blendLutBuilt flag is set.
constexpr int kBlendLutCount = 16;
extern uint8_t g_blendLuts[kBlendLutCount][65536];
extern std::atomic<bool> g_blendLutBuilt[kBlendLutCount];
// Builds the table of a mode 3..18 once, whichever thread asks first.
const uint8_t* BuildBlendLut(int mode);
// Per rule-layer byte: the layer's transition weight, opacity included.
extern int32_t g_transitionWeights[256];

// Rows read it once per call, not per pixel.
inline const uint8_t* BlendLut(int mode) {
    if (g_blendLutBuilt[mode - 3].load(std::memory_order_acquire)) return g_blendLuts[mode - 3];
    return BuildBlendLut(mode);
}
constexpr int kModeMultiply = 3;
constexpr int kModeScreen = 5;

// The start-up step of the product tables: they are constant data now, so it
// has nothing left to do.
void BuildProductTables();
