// The kernel sets behind g_rowKernels (internal to the pixel routines).
#pragma once
#include "pixel/blend_modes.h"
#include "pixel/row_kernels.h"

namespace pixel {
namespace scalar {
extern const RowKernels kMmxSet;
extern const RowKernels kSseSet;
}  // namespace scalar
// The SSE set with SSE2 fast forms; equal to scalar::kSseSet where x86 SIMD
// is not available at build time.
const RowKernels& SseFastSet();
// The fast set with the AVX2 slots patched in; null when the build or the
// host has no AVX2.
const RowKernels* SseAvx2Set();
// The AVX2 set with the AVX-512 slots patched in; null when the build or the
// host has no AVX-512BW.
const RowKernels* SseAvx512Set();
bool HostHasAvx512();
// The vector forms of the table-form rows of modes 3-18; null where the
// build or the host lacks the instructions.
const BlendModeRows* Sse2ModeRows();
const BlendModeRows* Avx2ModeRows();
const BlendModeRows* Avx512ModeRows();
// The AVX-512 rows with those of the dividing modes (4, 11, 12, 16) that
// need VBMI; null without it.
const BlendModeRows* Avx512VbmiModeRows();
// AVX2 forms of the normal mode's mask and mask-and-alpha rows (table form),
// handing what they do not take to the generic rows; false without AVX2.
bool Avx2NormalMaskRows(BlendMaskRowFn genericMask, BlendMaskRowFn genericMaskAlpha, BlendMaskRowFn& mask,
                        BlendMaskRowFn& maskAlpha);
}  // namespace pixel
