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
// The vector forms of the table-form rows of modes 3-18; null where the
// build or the host lacks the instructions.
const BlendModeRows* Sse2ModeRows();
const BlendModeRows* Avx2ModeRows();
// AVX2 forms of the normal mode's mask and mask-and-alpha rows (table form),
// handing what they do not take to the generic rows; false without AVX2.
bool Avx2NormalMaskRows(BlendMaskRowFn genericMask, BlendMaskRowFn genericMaskAlpha, BlendMaskRowFn& mask,
                        BlendMaskRowFn& maskAlpha);
}  // namespace pixel
