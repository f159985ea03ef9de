// The nineteen blend modes: how a layer's pixels go onto the pixels below.
// Each mode has six row functions (plain, plain with opacity, per-pixel alpha
// with and without opacity, through a rule layer, through a rule layer with
// per-pixel alpha), reached through four dispatch tables indexed by
// 2 * mode + (opacity >> 8).
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kBlendModeCount = 19;
constexpr int kBlendRowSlots = 2 * kBlendModeCount;

// (dst, src, opacity, bytes) for the plain and alpha rows.
using BlendRowFn = void (*)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
// (dst, src, rule, progress, vague, bytes) for the two rule rows; the weights
// come from g_transitionWeights, which already hold the layer's opacity.
using BlendMaskRowFn = void (*)(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t progress,
                                int32_t vague, size_t n);

extern BlendRowFn g_blendRowPlain[kBlendRowSlots];
extern BlendRowFn g_blendRowAlpha[kBlendRowSlots];
extern BlendMaskRowFn g_blendRowMask[kBlendRowSlots];
// Only the even entries are filled; the odd ones are never read.
extern BlendMaskRowFn g_blendRowMaskAlpha[kBlendRowSlots];

// Fills the dispatch tables; the mode tables are built when a row first
// needs one.
void BuildBlendTables();

// The dispatch index of a mode and opacity. Stored values are not range
// checked (a script may store anything with "="), so the index clamps them:
// a mode outside 0..18 draws as normal, an opacity outside 0..256 is clamped.
inline int BlendRowIndex(int64_t mode, int64_t opacity) {
    const int m = (mode < 0 || mode >= kBlendModeCount) ? 0 : static_cast<int>(mode);
    return 2 * m + (opacity >= 256 ? 1 : 0);
}
inline int32_t BlendOpacity(int64_t opacity) { return opacity < 0 ? 0 : (opacity > 256 ? 256 : static_cast<int32_t>(opacity)); }

// T[s][d] of a mode by the formulas (the tables are built from these).
uint8_t BlendModeFormula(int mode, int s, int d);

// The table-form plain and alpha rows of modes 3-18 (entries 0-2 stay null)
// in each form: the reference reads the mode tables, the SSE2 and AVX2 forms
// work out the same bytes in vector registers. BuildBlendTables installs the
// fastest form the host has when the SSE2 kernels are allowed.
struct BlendModeRows {
    BlendRowFn mPlain[kBlendModeCount];
    BlendRowFn mPlainOpacity[kBlendModeCount];
    BlendRowFn mAlpha[kBlendModeCount];
    BlendRowFn mAlphaOpacity[kBlendModeCount];
};
enum class BlendRowForm { Table, Sse2, Avx2, Avx512, Avx512Vbmi };
// Null when the form cannot run on this host.
const BlendModeRows* GetBlendRowForm(BlendRowForm form);
