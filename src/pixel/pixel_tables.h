// One-time lookup tables of the pixel routines. Every table is written once
// at start-up, before the first image is decoded or composed, and read-only
// afterwards; g_transitionWeights alone is rewritten by composition for each
// layer drawn through a rule layer, while no blend job runs.
//
// Start-up order: InstallRowKernels, BuildProductTables, BuildBlendTables.
#pragma once
#include <cstdint>

// P(a, b) = g_productTable[a][b + 255] = floor(a * b / 255) for a, b in 0..255;
// row c column j holds (c * (j - 255)) / 255 truncated toward zero.
extern int16_t g_productTable[257][512];
// Row o column j: (o * (j - 255)) / 256 truncated toward zero.
extern int16_t g_opacityScaleTable[257][512];
// min(i, 255) read at d + s; max(0, i - 255) read at s - d + 255.
extern uint8_t g_addClampTable[511];
extern uint8_t g_subClampTable[511];
// Row c entry k = floor(256 * k / c) for c = 1..255; row 0 all zero.
extern uint16_t g_alphaRatioTable[256][256];
// The mode tables of blend modes 3..18, T[s][d] at s * 256 + d.
constexpr int kBlendLutCount = 16;
extern uint8_t g_blendLuts[kBlendLutCount][65536];
// Per rule-layer byte: the layer's transition weight, opacity included.
extern int32_t g_transitionWeights[256];

inline const uint8_t* BlendLut(int mode) { return g_blendLuts[mode - 3]; }
constexpr int kModeMultiply = 3;
constexpr int kModeScreen = 5;

void BuildProductTables();
