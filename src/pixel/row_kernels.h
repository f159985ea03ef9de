// The pixel-row kernel table: every loop over whole rows of B, G, R, A pixels
// goes through these 26 slots. InstallRowKernels fills the table once at
// start-up with one of two kernel sets (the MMX set, the floor, or the SSE
// set); the sets differ in a few documented bytes, so the choice is part of
// the result. Within a set the fast forms are byte-identical to the plain
// scalar reference of that set, path assignment and destination alignment
// included.
//
// Byte counts are whole pixels from every caller. Weights and opacities are
// clamped to 0..256 on entry (slot 6 to 0..255), in every form alike, so no
// value a caller passes can overflow a fast form.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/settings.h"

struct RowKernels {
    // 0: byte = 0. Same type as g_zeroFill, which points here.
    void (*RowKernelZero)(void* dst, size_t n);
    // 1: byte = value (low 8 bits).
    void (*RowKernelFill8)(uint8_t* dst, size_t n, uint32_t value);
    // 2: each of the n / 4 words = value (B in its lowest byte).
    void (*RowKernelFill32)(uint8_t* dst, size_t n, uint32_t value);
    // 3: d = s (overlapping rows are allowed).
    void (*RowKernelCopy)(void* dst, const void* src, size_t n);
    // 4: d + ((s - d) * w >> 8); the two-pixel path splits at w = 128.
    void (*RowKernelLerp)(uint8_t* dst, const uint8_t* src, int32_t w, size_t n);
    // 5: source over destination, weight A + 1 per pixel.
    void (*RowKernelOverAlpha)(uint8_t* dst, const uint8_t* src, size_t n);
    // 6: as 5 with weight ((A * o) >> 8) + 1; o at most 255.
    void (*RowKernelOverAlphaOpacity)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
    // 7: transition through a rule row.
    void (*RowKernelRuleMix)(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t progress,
                             int32_t vague, size_t n);
    // 8: out = a + ((b - a) * w >> 8), paths as slot 4.
    void (*RowKernelLerpInto)(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t w, size_t n);
    // 9: min(255, d + s).
    void (*RowKernelAdd)(uint8_t* dst, const uint8_t* src, size_t n);
    // 10: add at an opacity.
    void (*RowKernelAddOpacity)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
    // 11: add weighted by A + 1; alpha unchanged. The third argument is unused.
    void (*RowKernelAddAlpha)(uint8_t* dst, const uint8_t* src, int32_t unused, size_t n);
    // 12: add weighted by ((A + 1) * o) >> 8; alpha unchanged.
    void (*RowKernelAddAlphaOpacity)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
    // 13: max(0, s - d): the destination is subtracted from the source.
    void (*RowKernelSubtract)(uint8_t* dst, const uint8_t* src, size_t n);
    // 14: (d * (s + 1)) >> 8.
    void (*RowKernelMultiply)(uint8_t* dst, const uint8_t* src, size_t n);
    // 15: screen.
    void (*RowKernelScreen)(uint8_t* dst, const uint8_t* src, size_t n);
    // 16: screen at an opacity, through the screen table.
    void (*RowKernelScreenOpacity)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
    // 17, 18: max(d, s), min(d, s).
    void (*RowKernelLighten)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*RowKernelDarken)(uint8_t* dst, const uint8_t* src, size_t n);
    // 19: max(0, d + s - 255). 20: clamp(d + 2s - 256).
    void (*RowKernelLinearBurn)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*RowKernelLinearLight)(uint8_t* dst, const uint8_t* src, size_t n);
    // 21: 2x2 box down-scale; srcStride in pixels, count output pixels.
    void (*RowKernelHalve2x2)(uint8_t* dst, const uint8_t* src, int32_t srcStride, int32_t count);
    // 22-25: source over a destination with its own alpha.
    void (*RowKernelCompositeAlpha)(uint8_t* dst, const uint8_t* src, size_t n);
    void (*RowKernelCompositeAlphaOpacity)(uint8_t* dst, const uint8_t* src, int32_t o, size_t n);
    void (*RowKernelCompositeScaledAlpha)(uint8_t* dst, const uint8_t* src, int32_t k, size_t n);
    void (*RowKernelCompositeScaledAlphaOpacity)(uint8_t* dst, const uint8_t* src, int32_t k, int32_t o,
                                                 size_t n);
};
constexpr int kRowKernelSlots = 26;
static_assert(sizeof(RowKernels) == kRowKernelSlots * sizeof(void*), "one pointer per slot");

// The installed table; read-only after InstallRowKernels.
extern RowKernels g_rowKernels;

// g_allowSse and g_allowSse2 (core/settings.h, "tkcfg.dat" words 2 and 3)
// allow the SSE set.
// 1: the MMX set was installed; 2 or 3: the SSE set. 0 before installing.
extern int g_rowKernelLevel;

// Chooses the set from the processor features (DetectCpuFeatures must have
// run) and the two settings bytes, fills g_rowKernels and points g_zeroFill
// at slot 0.
void InstallRowKernels();

// The forms behind the table, for tests and benchmarks.
enum class RowKernelForm {
    MmxReference,  // plain C++, the MMX set
    SseReference,  // plain C++, the SSE set
    SseFast,       // SSE2 intrinsics, the SSE set
    SseAvx2,       // the fast form with AVX2 slots where the host has them
    SseAvx512,     // the AVX2 form with AVX-512 slots where the host has them
};
// Null when the form cannot run on this host.
const RowKernels* GetRowKernelForm(RowKernelForm form);
