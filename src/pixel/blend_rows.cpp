// The six row functions of each blend mode and the four dispatch tables.
// Rows that are row kernels call through g_rowKernels, so they follow the
// installed kernel set; the others read the mode's table T[s][d].
#include <utility>

#include "core/utilities.h"

#include "pixel/blend_modes.h"
#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"

// The slots are null until BuildBlendTables runs, so it has to come before any drawing through
// them.
BlendRowFn g_blendRowPlain[kBlendRowSlots];
BlendRowFn g_blendRowAlpha[kBlendRowSlots];
BlendMaskRowFn g_blendRowMask[kBlendRowSlots];
BlendMaskRowFn g_blendRowMaskAlpha[kBlendRowSlots];

namespace {

using pixel::ClampWeight;

// T[s][d] of mode M: normal has no table, add and subtract use the clamp
// tables, the rest their 256 x 256 table, fetched once per row.
template <int M>
inline const uint8_t* RowLut() {
    // The compile-time test keeps BlendLut from being called for modes 0 to 2, whose Blend ignores
    // the pointer.
    if constexpr (M >= 3) return BlendLut(M);
    else return nullptr;
}

// Gives the blended byte for one source and one destination byte, before any opacity. The subtract
// index is shifted by 255 because s - d can be as low as -255: s = 10 and d = 200 read entry 65. A
// mode table holds 256 destination entries for each source value, so s = 2 and d = 5 read entry
// 517.
template <int M>
inline int Blend(const uint8_t* lut, int s, int d) {
    if constexpr (M == 0) return s;
    else if constexpr (M == 1) return g_addClampTable[d + s];
    else if constexpr (M == 2) return g_subClampTable[s - d + 255];
    else return lut[s * 256 + d];
}

// Works byte by byte, so the fourth byte of a pixel is blended like a colour; the alpha and mask
// rows leave that byte as it is.
template <int M>
void RowPlain(uint8_t* dst, const uint8_t* src, int32_t, size_t n) {
    const uint8_t* lut = RowLut<M>();
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(Blend<M>(lut, src[i], dst[i]));
}

template <int M>
void RowPlainOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    const uint8_t* lut = RowLut<M>();
    for (size_t i = 0; i < n; ++i) {
        const int d = dst[i], t = Blend<M>(lut, src[i], d);
        if constexpr (M == 8) {
            // Difference rounds its opacity step toward zero.
            dst[i] = static_cast<uint8_t>(d + g_opacityScaleTable[o][t - d + 255]);
        } else {
            dst[i] = static_cast<uint8_t>(pixel::LerpByte(d, t, o));
        }
    }
}

// Moves the three colour bytes toward the blended value by w / 2^shift and does not write d[3].
// With d = 100, t = 200, w = 128 and shift 8 the step is 12800 >> 8 = 50, giving 150. A negative
// step rounds down, not toward zero: d = 101 and t = 100 with the same weight give -128 >> 8 = -1.
template <int M>
inline void BlendColours(const uint8_t* lut, uint8_t* d, const uint8_t* s, int64_t w, int shift) {
    for (int c = 0; c < 3; ++c) {
        const int t = Blend<M>(lut, s[c], d[c]);
        d[c] = static_cast<uint8_t>(d[c] + (((t - d[c]) * w) >> shift));
    }
}

template <int M>
void RowAlpha(uint8_t* dst, const uint8_t* src, int32_t, size_t n) {
    const uint8_t* lut = RowLut<M>();
    // Adding 1 to the alpha makes 255 a weight of 256, which reaches the blended value exactly;
    // 255 alone would fall short. Bytes at the end that do not fill a pixel are not touched.
    for (size_t i = 0; i + 4 <= n; i += 4) BlendColours<M>(lut, dst + i, src + i, src[i + 3] + 1, 8);
}

template <int M>
void RowAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    const uint8_t* lut = RowLut<M>();
    // Alpha 127 at opacity 128 gives (128 * 128) >> 8 = 64, a quarter of the full 256.
    for (size_t i = 0; i + 4 <= n; i += 4) BlendColours<M>(lut, dst + i, src + i, ((src[i + 3] + 1) * o) >> 8, 8);
}

template <int M>
void RowMask(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t, int32_t, size_t n) {
    const uint8_t* lut = RowLut<M>();
    for (size_t i = 0; i + 4 <= n; i += 4) {
        // The first byte of each rule pixel picks the weight. Progress and vague go unused here,
        // as the weight table has to be prepared for them before the row is drawn.
        const int64_t w = g_transitionWeights[rule[i]];
        // Weights 0 and 1 leave the pixel exactly as it was; a weight of 1 let through could still
        // lower a colour byte by one through the rounding down.
        if (w > 1) BlendColours<M>(lut, dst + i, src + i, w, 8);
    }
}

template <int M>
void RowMaskAlpha(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t, int32_t, size_t n) {
    const uint8_t* lut = RowLut<M>();
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const int64_t w = g_transitionWeights[rule[i]];
        // Two weights are multiplied, so the shift doubles to 16: rule weight 256 with alpha 255
        // gives 65536, the full step, and 128 with alpha 127 gives 16384, a quarter.
        if (w > 1) BlendColours<M>(lut, dst + i, src + i, w * (src[i + 3] + 1), 16);
    }
}

// --- rows that are row kernels ------------------------------------------------------

void NormalPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelCopy(d, s, n); }
// These adapters give kernels with different parameter lists the one signature the tables need;
// most full-opacity kernels take no opacity, so it is dropped on the way.
void NormalPlainOpacity(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_rowKernels.RowKernelLerp(d, s, o, n); }
void NormalAlpha(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelOverAlpha(d, s, n); }
void NormalAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
    g_rowKernels.RowKernelOverAlphaOpacity(d, s, o, n);
}
void NormalMaskFull(uint8_t* d, const uint8_t* s, const uint8_t* rule, int32_t progress, int32_t vague, size_t n) {
    g_rowKernels.RowKernelRuleMix(d, s, rule, progress, vague, n);
}
void AddPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelAdd(d, s, n); }
void AddPlainOpacity(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_rowKernels.RowKernelAddOpacity(d, s, o, n); }
void AddAlpha(uint8_t* d, const uint8_t* s, int32_t o, size_t n) { g_rowKernels.RowKernelAddAlpha(d, s, o, n); }
void AddAlphaOpacity(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
    g_rowKernels.RowKernelAddAlphaOpacity(d, s, o, n);
}
void SubtractPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelSubtract(d, s, n); }
void MultiplyPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelMultiply(d, s, n); }
void ScreenPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelScreen(d, s, n); }
void ScreenPlainOpacity(uint8_t* d, const uint8_t* s, int32_t o, size_t n) {
    g_rowKernels.RowKernelScreenOpacity(d, s, o, n);
}
void LightenPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelLighten(d, s, n); }
void DarkenPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelDarken(d, s, n); }
void LinearBurnPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelLinearBurn(d, s, n); }
void LinearLightPlain(uint8_t* d, const uint8_t* s, int32_t, size_t n) { g_rowKernels.RowKernelLinearLight(d, s, n); }

// Puts the generic rows in both slots of mode M, the even one for partial and the odd one for full
// opacity: mode 4 owns slots 8 and 9. RowMask serves both because its opacity is already in the
// weights.
template <int M>
void FillMode() {
    g_blendRowPlain[2 * M] = RowPlainOpacity<M>;
    g_blendRowPlain[2 * M + 1] = RowPlain<M>;
    g_blendRowAlpha[2 * M] = RowAlphaOpacity<M>;
    g_blendRowAlpha[2 * M + 1] = RowAlpha<M>;
    g_blendRowMask[2 * M] = RowMask<M>;
    g_blendRowMask[2 * M + 1] = RowMask<M>;
    g_blendRowMaskAlpha[2 * M] = RowMaskAlpha<M>;
    g_blendRowMaskAlpha[2 * M + 1] = nullptr;
}

// Expands to one FillMode call for each mode number, since M has to be known at compile time and
// an ordinary loop could not supply it.
template <int... M>
void FillModes(std::integer_sequence<int, M...>) {
    (FillMode<M>(), ...);
}

template <int M>
void FillTableRows(BlendModeRows& rows) {
    if constexpr (M >= 3) {
        rows.mPlain[M] = RowPlain<M>;
        rows.mPlainOpacity[M] = RowPlainOpacity<M>;
        rows.mAlpha[M] = RowAlpha<M>;
        rows.mAlphaOpacity[M] = RowAlphaOpacity<M>;
    }
}

template <int... M>
BlendModeRows MakeTableRows(std::integer_sequence<int, M...>) {
    // The braces null every entry first, which is what leaves modes 0 to 2 empty.
    BlendModeRows rows{};
    (FillTableRows<M>(rows), ...);
    return rows;
}

}  // namespace

const BlendModeRows* GetBlendRowForm(BlendRowForm form) {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the pointer.
    static const BlendModeRows table = MakeTableRows(std::make_integer_sequence<int, kBlendModeCount>());
    switch (form) {
        case BlendRowForm::Table: return &table;
        case BlendRowForm::Sse2: return g_cpuHasSse2 ? pixel::Sse2ModeRows() : nullptr;
        case BlendRowForm::Avx2: return pixel::Avx2ModeRows();
        case BlendRowForm::Avx512: return pixel::Avx512ModeRows();
        case BlendRowForm::Avx512Vbmi: return pixel::Avx512VbmiModeRows();
    }
    return nullptr;
}

// Fills in layers where the later write wins: generic rows for every mode, vector rows for modes 3
// to 18, then the kernel adapters. The order decides the result; running FillModes last would undo
// the rest. Because it rewrites every slot, calling this again after a change of kernel level
// starts from a clean set.
void BuildBlendTables() {
    FillModes(std::make_integer_sequence<int, kBlendModeCount>());
    // The SSE2 kernels allowed: the vector forms of the table rows.
    const BlendModeRows* fast = nullptr;
    if (g_rowKernelLevel == 3) {
        // Tries the widest form first and moves on when one gives null. Without AVX2 only the SSE2
        // form is asked for.
        fast = g_cpuHasAvx2 ? GetBlendRowForm(BlendRowForm::Avx512Vbmi) : nullptr;
        if (!fast && g_cpuHasAvx2) fast = GetBlendRowForm(BlendRowForm::Avx512);
        if (!fast && g_cpuHasAvx2) fast = GetBlendRowForm(BlendRowForm::Avx2);
        if (!fast) fast = GetBlendRowForm(BlendRowForm::Sse2);
    }
    // With no vector form the loop does not run and the generic rows stay. Mask slots are not
    // replaced here, as BlendModeRows carries none.
    for (int m = 3; fast && m < kBlendModeCount; ++m) {
        g_blendRowPlain[2 * m] = fast->mPlainOpacity[m];
        g_blendRowPlain[2 * m + 1] = fast->mPlain[m];
        g_blendRowAlpha[2 * m] = fast->mAlphaOpacity[m];
        g_blendRowAlpha[2 * m + 1] = fast->mAlpha[m];
    }
    // Mode 0: the normal mask row below opacity 256 is the table form with
    // T = s; at 256 it is the rule-mix kernel.
    g_blendRowPlain[0] = NormalPlainOpacity;
    g_blendRowPlain[1] = NormalPlain;
    g_blendRowAlpha[0] = NormalAlphaOpacity;
    g_blendRowAlpha[1] = NormalAlpha;
    g_blendRowMask[1] = NormalMaskFull;
    // The SSE set may use the wider forms of the normal rule rows.
    if (g_rowKernelLevel >= 2 && g_cpuHasAvx2) {
        BlendMaskRowFn mask = nullptr, maskAlpha = nullptr;
        // Only a true result replaces the two even slots; otherwise the generic mask rows stay.
        // Slot 1 keeps the rule-mix kernel either way.
        if (pixel::Avx2NormalMaskRows(RowMask<0>, RowMaskAlpha<0>, mask, maskAlpha)) {
            g_blendRowMask[0] = mask;
            g_blendRowMaskAlpha[0] = maskAlpha;
        }
    }
    // An index is 2 * mode, plus 1 at full opacity: 5 is mode 2 at full opacity and 35 is mode 17
    // at full opacity. From slot 7 on these replace vector rows installed above. A slot not named
    // here, such as 6 for mode 3 at partial opacity, keeps its earlier row.
    g_blendRowPlain[2] = AddPlainOpacity;
    g_blendRowPlain[3] = AddPlain;
    g_blendRowAlpha[2] = AddAlphaOpacity;
    g_blendRowAlpha[3] = AddAlpha;
    g_blendRowPlain[5] = SubtractPlain;
    g_blendRowPlain[7] = MultiplyPlain;
    g_blendRowPlain[10] = ScreenPlainOpacity;
    g_blendRowPlain[11] = ScreenPlain;
    g_blendRowPlain[13] = LightenPlain;
    g_blendRowPlain[15] = DarkenPlain;
    g_blendRowPlain[27] = LinearBurnPlain;
    g_blendRowPlain[35] = LinearLightPlain;
}
